#pragma once
// The setup hook: builds AppState and starts every background task, in a fixed order, once the
// shell's event loop is ready. Runs on the main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "app/startup_hooks.h"
#include "core/result.h"

namespace quorla::data {
class Repository;
}

namespace quorla::app {

class App;

// The meeting store opened on a thread of its own from the moment the program knows it is the
// one that runs, so that its open (the check of the search index reads the whole store) runs
// while the window and the page start instead of after them. Setup takes it; a store never
// taken is closed when this ends.
class StoreOpenedAhead {
public:
    StoreOpenedAhead() = default;
    StoreOpenedAhead(const StoreOpenedAhead&) = delete;
    StoreOpenedAhead& operator=(const StoreOpenedAhead&) = delete;
    ~StoreOpenedAhead();

    // Starts the open in the data folder the hooks name, once; nothing when the folder cannot be
    // prepared (setup then says why).
    void start(const StartupHooks& hooks);

    struct Opened {
        Result<std::shared_ptr<data::Repository>> repository;
        bool was_empty = false;  // the file was there and empty before the open
    };
    // The store opened for `database`, once its open has ended; nothing when none was started
    // for that file.
    std::optional<Opened> take(const std::filesystem::path& database);

private:
    std::filesystem::path m_database;
    std::thread m_thread;
    std::optional<Opened> m_opened;
};

// Returns the error that ends start-up: the data folder cannot be resolved, created or made
// private, the meeting database cannot be opened, or the tray cannot be created. Every other
// failure is logged and start-up goes on. The store comes from `ahead` when it opened it.
Status setup_app(App& app, const StartupHooks& hooks, StoreOpenedAhead* ahead = nullptr);

// The data folder the hooks name (VELMO_QUINT_DATA_DIR in its place when set), created and made
// private: what setup starts from, and where the page's storage goes before setup runs.
Result<std::filesystem::path> prepare_app_data_dir(const StartupHooks& hooks);

}  // namespace quorla::app
