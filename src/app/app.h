#pragma once
// The application handle that command bodies, background tasks and the shell's handlers
// receive: the shell, the runtime, the managed AppState and the tray's record item. It is
// also the application's event sink (platform/events.h lists the events) and lends diagnostics its
// threads.
//
// Threading: the shell is attached and the state managed on the main thread, each once; both
// are then read from any thread. `emit` may be called from any thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/app_state.h"
#include "app/runtime.h"
#include "app/tray_menu.h"
#include "core/diagnostics_sink.h"
#include "core/json.h"
#include "platform/event_sink.h"
#include "platform/shell.h"

namespace quorla::app {

// How long a quit waits for running pipelines, and how often it looks.
struct ExitWaiterTiming {
    std::chrono::milliseconds deadline{10'000};
    std::chrono::milliseconds poll{50};
};

class App final : public platform::EventSink {
public:
    explicit App(Runtime& runtime, ExitWaiterTiming exit_timing = {});
    ~App() override;

    // Called once, before the shell's event loop runs.
    void attach_shell(platform::Shell& shell);
    // The shell; a programming error (std::logic_error) before attach_shell.
    platform::Shell& shell() const;
    Runtime& runtime() const { return m_runtime; }
    const ExitWaiterTiming& exit_timing() const { return m_exit_timing; }
    // Diagnostics' tasks on the runtime's blocking pool and the shell's main thread. Its
    // scheduled tasks need only the runtime.
    std::shared_ptr<DiagnosticsExecutor> diagnostics_executor() const { return m_diagnostics_executor; }

    // Makes `state` the managed AppState. Returns false, leaving the first one, when one is
    // managed already.
    bool manage(std::unique_ptr<AppState> state);
    // The managed AppState, or null before the setup hook registered it.
    AppState* try_state() const noexcept { return m_state_view.load(std::memory_order_acquire); }
    // The managed AppState. Asking before it is registered is a programming error: throws
    // std::logic_error naming the missing state, which the task boundary reports.
    AppState& state() const;

    // The tray's record item, once the tray exists.
    void set_tray(std::shared_ptr<TrayMenu> tray);
    std::shared_ptr<TrayMenu> tray() const;

protected:
    // Sends an event to every window. Dropped before a shell is attached.
    void deliver(std::string_view event, const Json& payload) override;

private:
    Runtime& m_runtime;
    ExitWaiterTiming m_exit_timing;
    std::shared_ptr<DiagnosticsExecutor> m_diagnostics_executor;
    std::atomic<platform::Shell*> m_shell{nullptr};
    std::unique_ptr<AppState> m_state;
    std::atomic<AppState*> m_state_view{nullptr};
    mutable std::mutex m_tray_mutex;
    std::shared_ptr<TrayMenu> m_tray;  // guarded by m_tray_mutex
};

}  // namespace quorla::app
