#include "support/app_harness.h"

#include "app/shutdown.h"

namespace quorla::testing {

AppHarness::AppHarness(app::CommandRegistry registry, app::ExitWaiterTiming timing)
    : app(runtime, timing), dispatcher(app, std::move(registry)) {
    shell.set_handlers({
        .setup = [this] { return app::setup_app(app, m_hooks); },
        .window_event = [this](platform::Window& window, platform::WindowEvent& event) {
            app::handle_window_event(app, window, event);
        },
        .run_event = [this](platform::RunEvent& event) { app::handle_run_event(app, event); },
        .command = [this](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
    });
    app.attach_shell(shell);
}

app::AppState& AppHarness::manage_state() {
    auto state = std::make_unique<app::AppState>();
    app::AppState& view = *state;
    app.manage(std::move(state));
    return view;
}

Status AppHarness::start(app::StartupHooks hooks) {
    m_hooks = std::move(hooks);
    return shell.start();
}

}  // namespace quorla::testing
