#include "support/app_harness.h"

#include "app/shutdown.h"
#include "support/fixture_model.h"

namespace quorla::testing {

AppHarness::AppHarness(app::CommandRegistry registry, app::ExitWaiterTiming timing)
    : app(runtime, timing), dispatcher(app, std::move(registry)) {
    shell.set_handlers({
        .setup = [this] { return app::setup_app(app, m_hooks, m_use_store_ahead ? &m_store_ahead : nullptr); },
        .window_event = [this](platform::Window& window,
                               platform::WindowEvent& event) { app::handle_window_event(app, window, event); },
        .run_event = [this](platform::RunEvent& event) { app::handle_run_event(app, event); },
        .command = [this](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
    });
    app.attach_shell(shell);
}

AppHarness::~AppHarness() {
    // A recording still running is stopped, so that its thread ends; the runtime's shutdown then
    // waits for it and for a retried transcription (both are the runtime's dedicated threads).
    if (app::AppState* state = app.try_state()) (void)state->recording->lock()->request_stop();
    runtime.shutdown();
}

app::AppState& AppHarness::manage_state() {
    auto state = std::make_unique<app::AppState>();
    expect_tiny_fixture(state->model_sources);
    app::AppState& view = *state;
    app.manage(std::move(state));
    view.kept_edits.attach(runtime, app, [&view] { return view.repository; });
    return view;
}

Status AppHarness::start(app::StartupHooks hooks) {
    // The fixture model is expected as ggml-tiny.bin before the test's own adjustments.
    hooks.adjust_state = [earlier = std::move(hooks.adjust_state)](app::AppState& state) {
        expect_tiny_fixture(state.model_sources);
        if (earlier) earlier(state);
    };
    m_hooks = std::move(hooks);
    return shell.start();
}

Status AppHarness::start_with_store_opened_ahead(app::StartupHooks hooks) {
    m_use_store_ahead = true;
    m_store_ahead.start(hooks);
    return start(std::move(hooks));
}

}  // namespace quorla::testing
