#include "app/startup_hooks.h"

#include "app/credential_stores.h"
#include "core/version.h"
#include "app/app.h"
#include "app/app_state.h"
#include "data/repository.h"
#include "detection/meeting_detector.h"
#include "platform/app_dirs.h"
#include "recording/recover.h"

namespace quorla::app {

void start_meeting_detector(App& app) {
    AppState& state = app.state();
    if (!state.detector) return;
    // The App outlives the detector's loops' use of it: both end when the shutdown stops them,
    // and the App is the last thing the process tears down.
    std::shared_ptr<platform::EventSink> events(std::shared_ptr<void>(), &app);
    state.detector->start({.repository = state.repository, .events = std::move(events)});
}

StartupHooks default_startup_hooks() {
    StartupHooks hooks;
    hooks.platform_data_dir = [] { return platform::application_data_dir(kBundleIdentifier); };
    hooks.open_repository = [](const std::filesystem::path& path) -> Result<std::shared_ptr<data::Repository>> {
        auto repository = data::Repository::open(path);
        if (!repository) return fail(std::move(repository).error());
        return std::shared_ptr<data::Repository>(std::move(*repository));
    };
    hooks.recover_interrupted = [](data::Repository& repository, const std::filesystem::path& data_dir) {
        recording::recover_interrupted(repository, data_dir);
    };
    // A detector that observes nothing: the desktop gives it the windows, sound streams and
    // calendars of the session instead.
    hooks.build_detector = [](AppState& state) { state.detector = detection::MeetingDetector::create(); };
    hooks.start_detector = start_meeting_detector;
    hooks.migrate_credentials = migrate_credentials;
    // The sleep watch, the audio clean-up task and the follow-up delivery loop live as long as
    // the process (app::watch_sleep, app::start_audio_cleanup, follow_ups::start): the desktop
    // and the test host add them where they assemble the platform, together with the keyring
    // (build_credentials). So do diagnostics (open_diagnostics); the tray and reminders are the
    // desktop's alone (create_tray, reminder_loop).
    return hooks;
}

}  // namespace quorla::app
