#pragma once
// A shell for tests: no display, one window `main`, and a main-thread queue that the test
// drains itself. Records emitted events, opened URLs and the exit status.
//
// Threading: emit, post_to_main and request_exit may be called from any thread; the test's
// thread plays the main thread and runs queued tasks in pump().

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace quorla::platform {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) {}

    std::string_view label() const override { return m_label; }
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status set_focus() override;
    bool is_visible() const override { return m_visible; }

    bool minimized = false;
    bool focused = false;
    // The order of calls, e.g. {"show", "unminimize", "focus"}.
    std::vector<std::string> calls;

private:
    std::string m_label;
    bool m_visible = false;
};

class FakeShell final : public Shell {
public:
    explicit FakeShell(ShellHandlers handlers = {});

    void set_handlers(ShellHandlers handlers) { m_handlers = std::move(handlers); }

    // Runs the setup handler and, when it succeeds, shows the window.
    Status start();
    // The user closes the window. Returns whether it really closed.
    bool close_window();
    // A quit from outside the application (a termination signal): an exit request without code.
    void quit_from_outside() override;
    // The user's own quit; a question the handler asks first is kept (quit_questions) and the
    // request dropped, as if the user chose to stay.
    void quit_by_user(std::optional<int> code) override;
    std::vector<QuitQuestion> quit_questions() const;
    // The application is launched again while it runs.
    void reopen();
    // Sends a command as the page would and waits, pumping the main queue, for its answer.
    Result<Json> call(std::string name, Json args = Json::object(), bool bytes_payload = false,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs the queued main-thread tasks; returns how many ran.
    int pump();
    // Pumps until the application exits or `timeout` passes; returns the exit status.
    std::optional<int> pump_until_exit(std::chrono::milliseconds timeout);

    std::optional<int> exit_status() const;
    std::vector<std::pair<std::string, Json>> events() const;
    std::vector<std::string> opened_urls() const;
    FakeWindow& main_window() { return m_window; }

protected:
    void deliver(std::string_view event, const Json& payload) override;

public:
    void post_to_main(std::function<void()> task) override;
    void request_exit(int code) override;
    Window* window(std::string_view label) override;
    Status open_url(std::string_view url) override;
    // Files the page may write, as if the user had chosen each in a save dialog.
    void allow_write(std::string path);
    bool may_write_file(std::string_view path) const override;
    int run() override;

private:
    void exit_requested(std::optional<int> code, bool by_user = false);

    ShellHandlers m_handlers;
    FakeWindow m_window{"main"};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;           // guarded by m_mutex
    std::vector<std::pair<std::string, Json>> m_events;  // guarded by m_mutex
    std::vector<std::string> m_urls;                     // guarded by m_mutex
    std::vector<std::string> m_writable;                 // guarded by m_mutex
    std::optional<int> m_exit_status;                    // guarded by m_mutex
    std::vector<QuitQuestion> m_quit_questions;          // guarded by m_mutex
};

}  // namespace quorla::platform
