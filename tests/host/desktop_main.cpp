// quorla_desktop_test_program: the desktop window (GTK shell, embedded interface, real core) for
// desktop tests that need a hook the product never has. Everything else keeps the start-up
// defaults; nothing of the machine's sound, tray or calendars is touched.
//
// usage: VELMO_QUINT_DATA_DIR=<test folder> quorla_desktop_test_program
//            [--update-url http://127.0.0.1:<port>/<path>] [--watch-hangs]
//
// --update-url   the update check asks this release server.
// --watch-hangs  real diagnostics (the collector a closed port on 127.0.0.1) with the main-loop
//                watchdog as the hang source; SIGWINCH then blocks the main thread for 2 s and
//                SIGUSR2 keeps it busy for 2 s while it still answers every 100 ms. Each prints
//                a line on standard output when it is over. (SIGUSR1 is taken: the web engine
//                suspends its threads with it.)
#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/run.h"
#include "core/version.h"
#include "diagnostics/diagnostics.h"
#include "platform/embedded_assets.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/main_loop_watchdog.h"
#include "platform/linux/quit_signals.h"

// Functions of their own, kept out of every interprocedural optimisation, so that a hang report
// names them.
extern "C" [[gnu::noipa]] void quorla_test_block_main_thread(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    __asm__ volatile("" ::: "memory");
}

extern "C" [[gnu::noipa]] void quorla_test_busy_turn(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    __asm__ volatile("" ::: "memory");
}

namespace {

using Clock = std::chrono::steady_clock;

gboolean block_for_two_seconds(gpointer) {
    quorla_test_block_main_thread(2000);
    std::printf("main thread blocked for 2000 ms\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

// Each turn keeps the thread 95 ms, then the loop runs again 5 ms later.
gboolean busy_turn(gpointer data) {
    const auto* until = static_cast<Clock::time_point*>(data);
    quorla_test_busy_turn(95);
    if (Clock::now() < *until) return G_SOURCE_CONTINUE;
    std::printf("main thread answered every 100 ms for 2000 ms\n");
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean start_busy_turns(gpointer) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, 5, busy_turn, new Clock::time_point(Clock::now() + std::chrono::seconds(2)),
                       [](gpointer data) { delete static_cast<Clock::time_point*>(data); });
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorla;
    app::DesktopOptions options;
    bool watch_hangs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--update-url" && i + 1 < argc && std::string(argv[i + 1]).starts_with("http://127.0.0.1:")) {
            options.commands.update_manifest_url = argv[++i];
        } else if (arg == "--watch-hangs") {
            watch_hangs = true;
        } else {
            std::fprintf(stderr,
                         "usage: quorla_desktop_test_program [--update-url http://127.0.0.1:<port>/<path>] [--watch-hangs]\n");
            return 2;
        }
    }
    if (auto installed = platform::install_quit_signals(); !installed) {
        std::fprintf(stderr, "quorla_desktop_test_program: %s\n", installed.error().c_str());
        return 2;
    }
    if (watch_hangs) {
        options.hooks.open_diagnostics = [](const std::filesystem::path& data_dir) {
            return std::shared_ptr<quorla::DiagnosticsSink>(diagnostics::Diagnostics::open(
                data_dir, {.collector_url = "http://127.0.0.1:9/v1/diagnostics",
                           .hang_source = platform::make_main_loop_watchdog()}));
        };
        g_unix_signal_add(SIGWINCH, block_for_two_seconds, nullptr);
        g_unix_signal_add(SIGUSR2, start_busy_turns, nullptr);
    }
    options.watch_quit_signals = [](platform::Shell& shell) { platform::on_quit_signal([&shell] { shell.quit_from_outside(); }); };
    options.assets = platform::embedded_assets();
    options.build_shell = [](const platform::AppContext& context, platform::ShellHandlers handlers) {
        return platform::gtk::build_gtk_shell(context, std::move(handlers), {.application_id = std::string(kBundleIdentifier)});
    };
    return app::run(std::move(options));
}
