#pragma once
// Whether the file at the store's path is still the one the store has open. A restored backup or
// a sync tool's replace puts another file there (or takes it away) while the program runs; the
// store then refuses every write (data/repository.h), the editors' writes are kept, and the user
// is asked which file to use: the one now at the path, or the open one put back there.
//
// Threading: any thread; the check runs on the runtime's workers.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "core/json.h"
#include "core/result.h"

namespace quorla::data {
class Repository;
}
namespace quorla::platform {
class EventSink;
}

namespace quorla::app {

class Runtime;

// How often the path is looked at while nothing writes (each commit looks too).
inline constexpr std::chrono::milliseconds kStoreWatchInterval{1'000};

class StoreWatch {
public:
    StoreWatch() = default;
    StoreWatch(const StoreWatch&) = delete;
    StoreWatch& operator=(const StoreWatch&) = delete;

    // Looks at the path every kStoreWatchInterval from now on and tells each change of the answer
    // (`store-replaced`); `landed` runs once the store has a file again, for the edits kept
    // meanwhile. Everything given must outlive the runtime's timers.
    void start(Runtime& runtime, platform::EventSink& events, std::shared_ptr<data::Repository> repository,
               std::function<void()> landed);

    // Null while the path names the open file; else {path, missing}.
    Json state() const;
    // Looks now, and tells a change.
    void check();
    // The user's two answers. Opening the file at the path answers the new state; putting the
    // open one back answers {aside}: where the file found at the path was moved, null if none.
    Result<Json> open_file_at_path();
    Result<Json> put_open_file_back();

private:
    void schedule();
    // What start() was given, taken under the lock.
    struct Given {
        std::shared_ptr<data::Repository> repository;
        std::function<void()> landed;
    };
    Given given() const;

    Runtime* m_runtime = nullptr;
    platform::EventSink* m_events = nullptr;
    std::shared_ptr<data::Repository> m_repository;
    std::function<void()> m_landed;
    mutable std::mutex m_mutex;
    Json m_told;  // guarded by m_mutex: the state last told
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace quorla::app
