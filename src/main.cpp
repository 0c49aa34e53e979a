// Process entry: `--mcp` runs the assistant bridge, anything else the desktop application.
// The platform's implementations are wired together here.
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/credential_stores.h"
#include "app/entry.h"
#include "app/recording_bridge.h"
#include "app/reminders.h"
#include "app/run.h"
#include "app/tray.h"
#include "core/log.h"
#include "core/version.h"
#include "detection/meeting_detector.h"
#include "platform/embedded_assets.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/libsecret_secret_store.h"
#include "platform/linux/logind_sleep_watcher.h"
#include "platform/linux/pulse_app_audio_probe.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_system_audio_source.h"
#include "platform/linux/soxr_resampler.h"
#include "platform/linux/statvfs_free_space.h"
#include "platform/linux/x11_window_lister.h"

namespace {

quorla::Status run_bridge(const std::vector<std::string>&) {
    return quorla::fail("The assistant bridge is not available in this build.");
}

int run_desktop() {
    quorla::app::DesktopOptions options;
    options.assets = quorla::platform::embedded_assets();
    options.build_shell = [](const quorla::platform::AppContext& context, quorla::platform::ShellHandlers handlers) {
        return quorla::platform::gtk::build_gtk_shell(
            context, std::move(handlers), {.application_id = std::string(quorla::kBundleIdentifier)});
    };
    options.hooks.create_tray = [](quorla::app::App& app) {
        return quorla::app::tray::create_tray(app, quorla::platform::gtk::appindicator_tray_factory());
    };
    options.hooks.build_audio_platform = [](quorla::app::AppState& state) {
        state.capture_platform = {
            .microphone = {quorla::platform::make_pulse_audio_host(), quorla::platform::make_soxr_resampler},
            .system_audio = quorla::platform::make_pulse_system_audio_source(),
            .clock = quorla::platform::steady_clock(),
        };
        state.free_space = quorla::platform::make_statvfs_free_space();
    };
<<<<<<< HEAD
    options.hooks.build_detector = [](quorla::app::AppState& state) {
        auto calendar = quorla::platform::make_ical_calendar_source(quorla::platform::default_calendars_folder());
        quorla::detection::use_calendar_source(calendar);
        state.detector = quorla::detection::MeetingDetector::create({
            .windows = quorla::platform::make_x11_window_lister(),
            .audio = quorla::platform::make_pulse_app_audio_probe(),
            .calendar = calendar,
            .clock = nullptr,
        });
=======
    options.hooks.build_credentials = [](quorla::app::AppState& state) {
        quorla::app::build_credential_stores(state, quorla::platform::make_libsecret_secret_store());
>>>>>>> fbd9f12 (Key stores in the keyring: the keyring item addresses of a data folder, the provider keys with their change counter, the OpenAI key with the move of the older database copy at start-up; the seven credential commands; the model catalogue's filters, suggestion and day-long cache file)
    };
    options.hooks.watch_sleep = [](quorla::app::App&) {
        quorla::app::watch_sleep(quorla::platform::make_logind_sleep_watcher());
    };
    options.hooks.start_audio_cleanup = quorla::app::start_audio_cleanup;
    options.hooks.reminder_loop = [](quorla::app::App& app) {
        auto notifier = quorla::platform::make_libnotify_notifier("Quorla");
        if (!notifier) {
            quorla::log::error("Due-date reminders are off: " + notifier.error());
            return;
        }
        quorla::app::notifications::start_notification_loop(app, **notifier);
    };
    return quorla::app::run(std::move(options));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return quorla::app::main_entry(args, {.bridge = run_bridge, .desktop = run_desktop});
}
