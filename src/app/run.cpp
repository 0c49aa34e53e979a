#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_context.h"
#include "app/app_state.h"
#include "app/commands/register_commands.h"
#include "app/data_folder.h"
#include "app/dispatcher.h"
#include "app/large_stack.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "app/shutdown.h"
#include "assistant/run_tool.h"
#include "assistant/structured_run.h"
#include "platform/child_process.h"
#include "core/guarded.h"
#include "core/log.h"
#include "data/repository.h"
#include "platform/private_files.h"

namespace quorla::app {

namespace {

// The context holds the whole asset table; building it on a large stack keeps it off the main
// thread's.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// How long the end of the process waits for running assistant tools to be stopped: one poll
// of their runners, the kill and the reap.
constexpr std::chrono::milliseconds kToolStopWait{1000};

void print_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// The process ends without running destructors; closing the store is what puts the meetings
// from the write-ahead journal into the database file itself.
void close_store(App& app) {
    AppState* state = app.try_state();
    if (!state) return;
    if (state->diagnostics) state->diagnostics->close_at_exit();
    if (!state->repository) return;
    if (auto closed = state->repository->close_at_exit(); !closed)
        log::warn("Could not close the meeting database: " + closed.error());
}

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int run(DesktopOptions options) {
    if (!log::install()) fatal("logging is already installed");
    platform::keep_new_files_private();

    Runtime runtime;
    App app(runtime);
    Dispatcher dispatcher(app, build_command_registry(options.commands));
    StoreOpenedAhead store_ahead;
    platform::ShellHandlers handlers{
        .setup = [&app, &options, &store_ahead] { return setup_app(app, options.hooks, &store_ahead); },
        .starting = [&options, &store_ahead] { store_ahead.start(options.hooks); },
        .window_event = [&app](platform::Window& window,
                               platform::WindowEvent& event) { handle_window_event(app, window, event); },
        .run_event = [&app](platform::RunEvent& event) { handle_run_event(app, event); },
        .command = [&dispatcher](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
        // Inside the data folder, so that VELMO_QUINT_DATA_DIR moves everything the program keeps.
        // Asked before setup (the page loads while setup runs), so found here the way setup finds it.
        .page_storage_dir =
            [&options] {
                auto data_dir = prepare_app_data_dir(options.hooks);
                return data_dir ? page_storage_dir(*data_dir) : std::filesystem::path();
            },
    };

    std::optional<Result<platform::AppContext>> context;
    bool started = run_on_stack_of(kContextStackBytes, [&]() noexcept {
        if (const auto thrown = guarded([&] { context = build_app_context(options.assets); }))
            context = fail(thrown->reason());
    });
    if (!started) fatal("failed to spawn the thread that creates the application context");
    if (!context || !*context) {
        print_line("error while creating the generated application context: " +
                   (context ? context->error() : std::string("no context")));
        return 101;
    }

    auto shell = options.build_shell(**context, std::move(handlers));
    if (!shell) {
        // Not a normal end: the caller sees a failure status.
        print_line("error while building the Quorla application: " + shell.error());
        return 1;
    }
    app.attach_shell(**shell);
    if (options.watch_quit_signals) options.watch_quit_signals(**shell);
    int status = (*shell)->run();
    // The assistant tools run in process groups of their own and would outlive us: let their
    // runners kill and reap them first, then end whatever is left (a runner not scheduled in
    // time, a check of its own) and remove the runs' folders, which their runners would only
    // remove after the process is gone.
    assistant_runtime::stop_tools_at_exit(kToolStopWait);
    platform::end_children();
    assistant_runtime::remove_workspaces_at_exit();
    close_store(app);
    end_process(status);
}

}  // namespace quorla::app
