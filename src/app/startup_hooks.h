#pragma once
// The steps of start-up that belong to other subsystems, as the setup hook calls them. Each
// subsystem plugs its step in here (default_startup_hooks, then the desktop and the test host
// add theirs); a step left empty is skipped, keeping the order for the others, which is how a
// test leaves out what it does not need.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.h"

namespace quorla {
class DiagnosticsSink;
}
namespace quorla::data {
class Repository;
}

namespace quorla::app {

class App;
struct AppState;

struct StartupHooks {
    // The platform's application-data folder (before VELMO_QUINT_DATA_DIR may replace it).
    std::function<Result<std::filesystem::path>()> platform_data_dir;
    // Opens the diagnostics store of the data folder; never fails.
    std::function<std::shared_ptr<DiagnosticsSink>(const std::filesystem::path& data_dir)> open_diagnostics;
    // Opens (creating) the meeting database; the error is the store's.
    std::function<Result<std::shared_ptr<data::Repository>>(const std::filesystem::path& db_path)> open_repository;
    // Builds the credential stores of the data folder into the state.
    std::function<void(AppState&)> build_credentials;
    // Creates the meeting detector (no thread yet) into the state.
    std::function<void(AppState&)> build_detector;
    // Fills the state's audio platform (capture_platform, free_space). Unset, every capture
    // finds no input device and no system audio.
    std::function<void(AppState&)> build_audio_platform;
    // Fills the state's application launcher (mail and calendar hand-off). Unset, no
    // application is available.
    std::function<void(AppState&)> build_app_launcher;
    // Marks meetings left recording or processing by an earlier run; the outcome is ignored.
    std::function<void(data::Repository&, const std::filesystem::path& data_dir)> recover_interrupted;
    // Registers the system sleep and wake observers.
    std::function<void(App&)> watch_sleep;
    // Adjusts the state just before it is managed: the test host points model downloads at a
    // local server here. The desktop leaves it empty.
    std::function<void(AppState&)> adjust_state;
    // Starts the audio-retention clean-up task.
    std::function<void(App&)> start_audio_cleanup;
    // Starts the follow-up relay delivery loop.
    std::function<void(App&)> start_follow_ups;
    // Moves the OpenAI key's older database copy into the credential store; runs on the blocking pool.
    std::function<Status(App&)> migrate_credentials;
    // Starts the detector's threads.
    std::function<void(App&)> start_detector;
    // Creates the tray icon and its menu; an error ends start-up.
    std::function<Status(App&)> create_tray;
    // The due-date reminder loop, run on a thread of its own.
    std::function<void(App&)> reminder_loop;
};

// Starts the state's meeting detector with the store and the App as its event sink.
void start_meeting_detector(App& app);

// The hooks of the subsystems this build has.
StartupHooks default_startup_hooks();

}  // namespace quorla::app
