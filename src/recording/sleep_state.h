#pragma once
// When the computer last went to sleep. The sleep notification writes it; the recording loop
// reads it once per turn and cuts a recording that started before it at that instant. It is
// never cleared: a recording ignores an instant earlier than its own start.
//
// Threading: any thread; the lock is held only to copy one instant.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/clock.h"

namespace quorla::platform {
class SleepWatcher;
}

namespace quorla::recording {

class SleepState {
public:
    SleepState() = default;
    SleepState(const SleepState&) = delete;
    SleepState& operator=(const SleepState&) = delete;

    void record_sleep(platform::MonotonicInstant instant);
    // Nothing until the first sleep, then the most recent one.
    std::optional<platform::MonotonicInstant> last_sleep() const;
    // Whether the system's sleep notifications reach this state: only then does a recording
    // stop when the computer goes to sleep.
    void set_watched() { m_watched.store(true); }
    bool watched() const { return m_watched.load(); }

private:
    mutable std::mutex m_mutex;
    std::optional<platform::MonotonicInstant> m_last_sleep;  // guarded by m_mutex
    std::atomic<bool> m_watched{false};
};

// The one last-sleep instant of the process, shared by the sleep watch and every recording.
SleepState& process_sleep_state();

// Subscribes `watcher` for the life of the application: before sleep the instant is read from
// `clock` and recorded in `state`; after wake `on_wake` runs (it nudges the retention task).
// Without the system's notifications a warning is logged and the application goes on.
// `watcher`, `state` and `clock` must outlive the subscription.
void watch_recording_sleep(platform::SleepWatcher& watcher, SleepState& state, const platform::Clock& clock,
                           std::function<void()> on_wake);

}  // namespace quorla::recording
