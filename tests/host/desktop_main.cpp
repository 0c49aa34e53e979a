// quorla_desktop_test_program: the desktop window (GTK shell, embedded interface, real core) for
// desktop tests that need a hook the product never has. Everything else keeps the start-up
// defaults; nothing of the machine's sound, tray or calendars is touched.
//
// usage: VELMO_QUINT_DATA_DIR=<test folder> quorla_desktop_test_program
//            [--update-url http://127.0.0.1:<port>/<path>] [--watch-hangs [--block-ms <ms>] | --write-crashes]
//
// --update-url   the update check asks this release server.
// --watch-hangs  real diagnostics (the collector a closed port on 127.0.0.1) with the main-loop
//                watchdog as the hang source (keeping long hangs in the data folder as the
//                desktop program does); SIGWINCH then blocks the main thread for 2 s (or
//                --block-ms) and
//                SIGUSR2 keeps it busy for 2 s while it still answers every 100 ms. Each prints
//                a line on standard output when it is over. (SIGUSR1 is taken: the web engine
//                suspends its threads with it.)
// --write-crashes real diagnostics with the crash writer installed as the desktop program
//                installs it; SIGWINCH then overflows the main thread's stack and SIGUSR2 a
//                thread's it starts. Before it does, it prints where the SIGSEGV handler in
//                place lives ("SIGSEGV handler in <file>, on the signal stack") and what the
//                script engine's own fault handling made of a WebAssembly load out of bounds.
#include <dlfcn.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/run.h"
#include "core/version.h"
#include "diagnostics/crash_writer.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/system_facts.h"
#include "platform/embedded_assets.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/main_loop_watchdog.h"
#include "platform/linux/quit_signals.h"
#include "platform/program_files.h"
#include "support/fixture_model.h"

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

// Recurses until the thread's stack is gone; the addition after the call keeps it from
// becoming a loop.
extern "C" [[gnu::noipa]] int quorla_test_overflow_stack(int depth) {
    if (depth < 0) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return quorla_test_overflow_stack(depth + 1) + frame[0];
}

namespace {

// Where the SIGSEGV handler in place lives and whether it runs on the signal stack; then the
// script engine's own use of that signal: a WebAssembly load out of its memory's bounds, which
// the engine's handler turns into the script's RuntimeError.
void print_fault_handling() {
    struct sigaction action {};
    sigaction(SIGSEGV, nullptr, &action);
    Dl_info info{};
    const void* handler = reinterpret_cast<const void*>(action.sa_sigaction);
    std::printf("SIGSEGV handler in %s, %s\n", dladdr(handler, &info) && info.dli_fname ? info.dli_fname : "?",
                action.sa_flags & SA_ONSTACK ? "on the signal stack" : "on the thread's stack");
    JSCContext* context = jsc_context_new();
    // (module (memory 1) (func (export "load") (param i32) (result i32) (i32.load (local.get 0))))
    JSCValue* result = jsc_context_evaluate(context, R"js(
        const module = new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 6, 1, 96, 1, 127, 1, 127,
            3, 2, 1, 0, 5, 3, 1, 0, 1, 7, 8, 1, 4, 108, 111, 97, 100, 0, 0, 10, 9, 1, 7, 0, 32, 0, 40, 2, 0, 11]));
        let answer;
        try { new WebAssembly.Instance(module, {}).exports.load(1 << 20); answer = "no trap"; }
        catch (error) { answer = String(error.name) + ": " + error.message; }
        answer)js",
                                            -1);
    char* text = jsc_value_to_string(result);
    std::printf("the script engine's load out of bounds: %s\n", text);
    g_free(text);
    g_object_unref(result);
    g_object_unref(context);
    std::fflush(stdout);
}

gboolean overflow_main_thread(gpointer) {
    print_fault_handling();
    std::printf("%d\n", quorla_test_overflow_stack(0));
    return G_SOURCE_CONTINUE;
}

gboolean overflow_worker_thread(gpointer) {
    print_fault_handling();
    std::thread([] { std::printf("%d\n", quorla_test_overflow_stack(0)); }).join();
    return G_SOURCE_CONTINUE;
}

using Clock = std::chrono::steady_clock;

int g_block_ms = 2000;

gboolean block_main_thread(gpointer) {
    quorla_test_block_main_thread(g_block_ms);
    std::printf("main thread blocked for %d ms\n", g_block_ms);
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
    bool write_crashes = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--update-url" && i + 1 < argc && std::string(argv[i + 1]).starts_with("http://127.0.0.1:")) {
            options.commands.update_manifest_url = argv[++i];
        } else if (arg == "--watch-hangs") {
            watch_hangs = true;
        } else if (arg == "--block-ms" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            g_block_ms = std::atoi(argv[++i]);
        } else if (arg == "--write-crashes") {
            write_crashes = true;
        } else {
            std::fprintf(stderr,
                         "usage: quorla_desktop_test_program [--update-url http://127.0.0.1:<port>/<path>] "
                         "[--watch-hangs [--block-ms <ms>] | --write-crashes]\n");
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
                           .hang_source = platform::make_main_loop_watchdog(
                               {.unfinished_hang_file = data_dir / platform::kUnfinishedHangFileName})}));
        };
        g_unix_signal_add(SIGWINCH, block_main_thread, nullptr);
        g_unix_signal_add(SIGUSR2, start_busy_turns, nullptr);
    } else if (write_crashes) {
        // The crash must leave a report of ours, not a core file in the test's folder.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        options.hooks.open_diagnostics = [](const std::filesystem::path& data_dir) {
            auto diagnostics =
                diagnostics::Diagnostics::open(data_dir, {.collector_url = "http://127.0.0.1:9/v1/diagnostics"});
#if !defined(__SANITIZE_ADDRESS__)
            (void)diagnostics::crash_writer::install(diagnostics->options().crash_folder, kBundleIdentifier,
                                                     diagnostics::process_start_ms());
#endif
            return std::shared_ptr<DiagnosticsSink>(std::move(diagnostics));
        };
        g_unix_signal_add(SIGWINCH, overflow_main_thread, nullptr);
        g_unix_signal_add(SIGUSR2, overflow_worker_thread, nullptr);
    }
    // The generated test model is taken as the published tiny model, as in the desktop tests'
    // build of the program.
    options.hooks.adjust_state = [](app::AppState& state) { testing::expect_tiny_fixture(state.model_sources); };
    options.watch_quit_signals = [](platform::Shell& shell) {
        platform::on_quit_signal([&shell] { shell.quit_from_outside(); });
    };
    options.assets = platform::embedded_assets();
    options.build_shell = [](const platform::AppContext& context, platform::ShellHandlers handlers) {
        return platform::gtk::build_gtk_shell(
            context, std::move(handlers),
            {.application_id = std::string(kBundleIdentifier), .program_name = platform::kCommandExecutable});
    };
    return app::run(std::move(options));
}
