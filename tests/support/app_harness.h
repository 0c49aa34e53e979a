#pragma once
// The application wired to the fake shell: runtime, App, the real dispatcher and the shutdown
// handlers, as run() wires them for the desktop.

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/register_commands.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "app/setup.h"
#include "platform/fakes/fake_shell.h"
#include "support/scoped_env.h"

namespace quorla::testing {

class AppHarness {
public:
    explicit AppHarness(app::CommandRegistry registry = app::build_command_registry(),
                        app::ExitWaiterTiming timing = {});
    // Stops a recording still running, then the runtime, which joins its threads (the recording
    // threads among them): no task may outlive the App it was given.
    ~AppHarness();

    // Makes a bare AppState (no stores) the managed one, as the setup hook would.
    app::AppState& manage_state();
    // Runs the setup hook with `hooks` through the fake shell.
    Status start(app::StartupHooks hooks = app::default_startup_hooks());
    // The same, with the store opened ahead of setup on its own thread, as the desktop opens it.
    Status start_with_store_opened_ahead(app::StartupHooks hooks = app::default_startup_hooks());
    Result<Json> call(const std::string& name, Json args = Json::object(), bool bytes_payload = false) {
        return shell.call(name, std::move(args), bytes_payload);
    }

    app::Runtime runtime{2, 2};
    app::App app;
    app::Dispatcher dispatcher;
    platform::FakeShell shell;

private:
    app::StartupHooks m_hooks;
    app::StoreOpenedAhead m_store_ahead;
    bool m_use_store_ahead = false;
};

}  // namespace quorla::testing
