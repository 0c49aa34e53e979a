/*
 * Holds what the rest of the application reaches through one handle, and lends diagnostics a
 * delayed blocking task and a main-thread task. The shell and the state are published through
 * atomic pointers, so readers on other threads take no lock, while the tray item is guarded by a
 * mutex.
 */
#include "app/app.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include <asio/steady_timer.hpp>

namespace quorla::app {

namespace {

class AppDiagnosticsExecutor final : public DiagnosticsExecutor {
public:
    AppDiagnosticsExecutor(Runtime& runtime, const App& app) : m_runtime(runtime), m_app(app) {}

    void run_blocking_after(std::chrono::milliseconds delay, std::string_view name,
                            std::function<void()> task) override {
        // The handler holds a share of the timer; without it the timer would be destroyed on
        // return, which cancels the wait. `name` is copied because the caller's view may be gone
        // by then.
        auto timer = std::make_shared<asio::steady_timer>(m_runtime.executor(), delay);
        timer->async_wait([timer, &runtime = m_runtime, name = std::string(name),
                           task = std::move(task)](const std::error_code& error) mutable {
            // A cancelled wait arrives as an error, and the task is dropped.
            if (error) return;
            run_guarded(name, [&] { runtime.spawn_blocking(name, std::move(task)); });
        });
    }

    void run_on_main(std::function<void()> task) override { m_app.shell().post_to_main(std::move(task)); }

private:
    Runtime& m_runtime;
    const App& m_app;
};

}  // namespace

App::App(Runtime& runtime, ExitWaiterTiming exit_timing)
    : m_runtime(runtime),
      m_exit_timing(exit_timing),
      m_diagnostics_executor(std::make_shared<AppDiagnosticsExecutor>(runtime, *this)) {}

App::~App() = default;

void App::attach_shell(platform::Shell& shell) { m_shell.store(&shell, std::memory_order_release); }

platform::Shell& App::shell() const {
    platform::Shell* shell = m_shell.load(std::memory_order_acquire);
    if (!shell) throw std::logic_error("the shell is not attached yet");
    return *shell;
}

// A null `state` is refused as well. The view is stored last, with release order, so a thread that
// sees the pointer also sees the finished state.
bool App::manage(std::unique_ptr<AppState> state) {
    if (m_state || !state) return false;
    m_state = std::move(state);
    m_state_view.store(m_state.get(), std::memory_order_release);
    return true;
}

AppState& App::state() const {
    AppState* state = try_state();
    if (!state) throw std::logic_error("state not managed: AppState");
    return *state;
}

void App::set_tray(std::shared_ptr<TrayMenu> tray) {
    std::lock_guard lock(m_tray_mutex);
    m_tray = std::move(tray);
}

std::shared_ptr<TrayMenu> App::tray() const {
    std::lock_guard lock(m_tray_mutex);
    return m_tray;
}

void App::deliver(std::string_view event, const Json& payload) {
    if (platform::Shell* shell = m_shell.load(std::memory_order_acquire)) deliver_to(*shell, event, payload);
}

}  // namespace quorla::app
