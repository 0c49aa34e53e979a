#include "app/app.h"

#include <stdexcept>

namespace quorla::app {

App::App(Runtime& runtime, ExitWaiterTiming exit_timing) : m_runtime(runtime), m_exit_timing(exit_timing) {}

App::~App() = default;

void App::attach_shell(platform::Shell& shell) { m_shell.store(&shell, std::memory_order_release); }

platform::Shell& App::shell() const {
    platform::Shell* shell = m_shell.load(std::memory_order_acquire);
    if (!shell) throw std::logic_error("the shell is not attached yet");
    return *shell;
}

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

void App::emit(std::string_view event, const Json& payload) {
    if (platform::Shell* shell = m_shell.load(std::memory_order_acquire)) shell->emit(event, payload);
}

}  // namespace quorla::app
