// The desktop application, the executable `quorla-desktop` that the process entry (main.cpp)
// runs in its own place when it is not started as the assistant bridge. The platform's
// implementations are wired together here.
#include <malloc.h>

#include <csignal>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/credential_stores.h"
#include "app/entry.h"
#include "app/follow_up_delivery.h"
#include "app/recording_bridge.h"
#include "app/reminders.h"
#include "app/run.h"
#include "app/runtime.h"
#include "app/tray.h"
#include "bridge/run_cli.h"
#include "core/log.h"
#include "core/version.h"
#include "detection/meeting_detector.h"
#include "diagnostics/crash_writer.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/system_facts.h"
#include "platform/embedded_assets.h"
#include "platform/linux/eds_calendar_source.h"
#include "platform/linux/gio_app_launcher.h"
#include "platform/linux/gtk/appindicator_tray.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/ical_calendar_source.h"
#include "platform/linux/libnotify_notifier.h"
#include "platform/linux/libsecret_secret_store.h"
#include "platform/linux/logind_sleep_watcher.h"
#include "platform/linux/main_loop_watchdog.h"
#include "platform/linux/pulse_app_audio_probe.h"
#include "platform/linux/pulse_audio_host.h"
#include "platform/linux/pulse_system_audio_source.h"
#include "platform/linux/quit_signals.h"
#include "platform/linux/soxr_resampler.h"
#include "platform/linux/statvfs_free_space.h"
#include "platform/linux/x11_window_lister.h"
#include "platform/program_files.h"

#if defined(QUORLA_FIXTURE_MODELS)
// The desktop tests' build of this program (tests/CMakeLists.txt) also takes the generated test
// models as the published files; their digests are known to that build alone, never to a file
// or a variable that the product reads.
namespace quorla::testing {
void expect_fixture_models(models::ModelSources& sources);
}
#endif

namespace {

int run_desktop() {
    // First, so that a quit asked for during start-up is not the signal's default (death).
    if (auto installed = quorla::platform::install_quit_signals(); !installed)
        quorla::app::fatal("could not install the quit signal handlers: " + installed.error());
    quorla::app::DesktopOptions options;
    options.watch_quit_signals = [](quorla::platform::Shell& shell) {
        quorla::platform::on_quit_signal([&shell] { shell.quit_from_outside(); });
    };
    options.assets = quorla::platform::embedded_assets();
    options.build_shell = [](const quorla::platform::AppContext& context, quorla::platform::ShellHandlers handlers) {
        return quorla::platform::gtk::build_gtk_shell(context, std::move(handlers),
                                                      {.application_id = std::string(quorla::kBundleIdentifier),
                                                       .program_name = quorla::platform::kCommandExecutable});
    };
    options.hooks.open_diagnostics = [](const std::filesystem::path& data_dir) {
        auto diagnostics = quorla::diagnostics::Diagnostics::open(
            data_dir, {.hang_source = quorla::platform::make_main_loop_watchdog(
                           {.unfinished_hang_file = data_dir / quorla::platform::kUnfinishedHangFileName})});
        // Only the desktop writes crash reports of its own; it does so only with consent.
#if !defined(__SANITIZE_ADDRESS__)
        // Diagnostics log nothing: a folder that cannot be prepared leaves this run without.
        (void)quorla::diagnostics::crash_writer::install(diagnostics->options().crash_folder, quorla::kBundleIdentifier,
                                                         quorla::diagnostics::process_start_ms());
#endif
        return std::shared_ptr<quorla::DiagnosticsSink>(std::move(diagnostics));
    };
    options.hooks.create_tray = [](quorla::app::App& app) {
        return quorla::app::tray::create_tray(app, quorla::platform::gtk::appindicator_tray_factory());
    };
    options.hooks.build_audio_platform = [](quorla::app::AppState& state) {
        state.capture_platform = {
            .microphone = {quorla::platform::make_pulse_audio_host(), quorla::platform::make_soxr_resampler},
            .system_audio = quorla::platform::make_pulse_system_audio_source(),
            .clock = quorla::platform::steady_clock(),
            .streams_settle = true,
        };
        state.free_space = quorla::platform::make_statvfs_free_space();
    };
    options.hooks.build_detector = [](quorla::app::AppState& state) {
        auto calendar = quorla::platform::make_desktop_calendar_source(
            quorla::platform::default_calendars_folder(), quorla::platform::default_calendar_sources_folder());
        quorla::detection::use_calendar_source(calendar);
        state.detector = quorla::detection::MeetingDetector::create({
            .windows = quorla::platform::make_x11_window_lister(),
            .audio = quorla::platform::make_pulse_app_audio_probe(),
            .calendar = calendar,
            .clock = nullptr,
        });
    };
    options.hooks.build_credentials = [](quorla::app::AppState& state) {
        quorla::app::build_credential_stores(state, quorla::platform::make_libsecret_secret_store());
    };
    options.hooks.build_app_launcher = [](quorla::app::AppState& state) {
        state.app_launcher = quorla::platform::make_gio_app_launcher();
    };
    options.hooks.watch_sleep = [](quorla::app::App&) {
        quorla::app::watch_sleep(quorla::platform::make_logind_sleep_watcher());
    };
#if defined(QUORLA_FIXTURE_MODELS)
    options.hooks.adjust_state = [](quorla::app::AppState& state) {
        quorla::testing::expect_fixture_models(state.model_sources);
    };
#endif
    options.hooks.start_audio_cleanup = quorla::app::start_audio_cleanup;
    options.hooks.start_follow_ups = quorla::follow_ups::start;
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
    // The allocator's thresholds stay at their defaults: left to adapt, they rise after the first
    // long transcript's answer (a block of a megabyte or more) is freed, and each worker thread's
    // heap then keeps that much of every later answer it builds, free but never given back: the
    // memory grew with every open of a long meeting until each worker had built one.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // As in main.cpp: a write to a closed pipe fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Started by hand with --mcp, it is the bridge as well (with the desktop's start-up cost).
    return quorla::app::main_entry(args, {.bridge = quorla::bridge::run_cli, .desktop = run_desktop});
}
