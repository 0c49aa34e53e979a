/*
 * Plays the application's main loop under the test's control. Exit requests and posted work become
 * tasks in m_queue, and pump runs them on the calling thread. An exit request passes through the
 * run_event handler before m_exit_status is set, and m_wake ends waits for either. Handlers are
 * called without m_mutex held, so they can call back into the shell.
 */
#include "platform/fakes/fake_shell.h"
#include "platform/fakes/catalogue_guard.h"

#include <algorithm>

#include <memory>

namespace quorla::platform {

Status FakeWindow::show() {
    calls.push_back("show");
    m_visible = true;
    return {};
}

Status FakeWindow::hide() {
    calls.push_back("hide");
    m_visible = false;
    return {};
}

Status FakeWindow::unminimize() {
    calls.push_back("unminimize");
    minimized = false;
    return {};
}

Status FakeWindow::set_focus() {
    calls.push_back("focus");
    focused = true;
    return {};
}

FakeShell::FakeShell(ShellHandlers handlers) : m_handlers(std::move(handlers)) {}

Status FakeShell::start() {
    if (m_handlers.setup) TRY(m_handlers.setup());
    (void)m_window.show();
    return {};
}

bool FakeShell::close_window() {
    WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
    // The handler can set prevent_close on the event, so the flag is read only after the call.
    // Closing means hiding: the FakeWindow object stays.
    if (m_handlers.window_event) m_handlers.window_event(m_window, event);
    if (!event.prevent_close) (void)m_window.hide();
    return !event.prevent_close;
}

void FakeShell::quit_from_outside() {
    post_to_main([this] { exit_requested(std::nullopt); });
}

void FakeShell::quit_by_user(std::optional<int> code) {
    post_to_main([this, code] { exit_requested(code, true); });
}

std::vector<QuitQuestion> FakeShell::quit_questions() const {
    std::lock_guard lock(m_mutex);
    return m_quit_questions;
}

void FakeShell::reopen() {
    // Calls the handler directly on this thread, while the quit requests go through the queue.
    RunEvent event{.kind = RunEvent::Kind::Reopen, .has_visible_windows = m_window.is_visible()};
    if (m_handlers.run_event) m_handlers.run_event(event);
}

Result<Json> FakeShell::call(std::string name, Json args, bool bytes_payload, std::chrono::milliseconds timeout) {
    // Shared with the reply callback, which may run on another thread or after this call has timed
    // out. The shell must still exist then, as the reply posts to its queue.
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    auto answered = std::make_shared<std::mutex>();
    auto reply = std::make_shared<Reply>([this, answer, answered](Result<Json> result) {
        {
            std::lock_guard lock(*answered);
            *answer = std::move(result);
        }
        // The wait below looks only at m_queue, so an empty task ends it at once instead of after
        // its 20 ms.
        post_to_main([] {});  // wakes the pump
    });
    CommandRequest request{
        .name = name, .args = std::move(args), .bytes_payload = bytes_payload, .window = "main", .reply = reply};
    // Drops this call's own reference, leaving the Reply's lifetime to the request and the handler
    // it is moved to.
    reply.reset();
    if (!m_handlers.command || !m_handlers.command(std::move(request))) return fail("command " + name + " not found");
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(*answered);
            // Looked at before the deadline, so an answer given inside the command handler is
            // returned even with a zero timeout.
            if (*answer) return std::move(**answer);
        }
        if (std::chrono::steady_clock::now() >= deadline) return fail("no answer in time");
        std::unique_lock lock(m_mutex);
        // Waits at most 20 ms at a time. The deadline is checked between waits, so the call can
        // overrun it by one wait plus the tasks pumped.
        m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return !m_queue.empty(); });
        // pump takes m_mutex itself, and a std::mutex must not be locked twice by one thread.
        lock.unlock();
        pump();
    }
}

int FakeShell::pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) return ran;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs without the lock, so a task may post another, which this same pump then runs and
        // counts.
        task();
        ++ran;
    }
}

std::optional<int> FakeShell::pump_until_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Comes before the deadline check, so a zero timeout still runs what is queued.
        pump();
        std::unique_lock lock(m_mutex);
        if (m_exit_status) return m_exit_status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // The lock is held from the status check into the wait, so an exit set in between is not
        // missed.
        m_wake.wait_until(lock, deadline, [this] { return !m_queue.empty() || m_exit_status.has_value(); });
    }
}

std::optional<int> FakeShell::exit_status() const {
    std::lock_guard lock(m_mutex);
    return m_exit_status;
}

std::vector<std::pair<std::string, Json>> FakeShell::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> FakeShell::opened_urls() const {
    std::lock_guard lock(m_mutex);
    return m_urls;
}

void FakeShell::deliver(std::string_view event, const Json& payload) {
    hold_to_catalogue(event, payload);
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), payload);
}

void FakeShell::post_to_main(std::function<void()> task) {
    // Notified under the lock: once the test thread sees the task, the poster is done with us.
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
    m_wake.notify_all();
}

void FakeShell::request_exit(int code) {
    post_to_main([this, code] { exit_requested(code); });
}

// The shell owns the window; callers get a pointer they must not delete, or null for another
// label.
Window* FakeShell::window(std::string_view label) { return label == m_window.label() ? &m_window : nullptr; }

void FakeShell::allow_write(std::string path) {
    std::lock_guard lock(m_mutex);
    m_writable.push_back(std::move(path));
}

bool FakeShell::may_write_file(std::string_view path) const {
    std::lock_guard lock(m_mutex);
    return std::find(m_writable.begin(), m_writable.end(), path) != m_writable.end();
}

Status FakeShell::open_url(std::string_view url) {
    std::lock_guard lock(m_mutex);
    m_urls.emplace_back(url);
    return {};
}

int FakeShell::run() {
    for (;;) {
        // A timeout only begins the next wait; run returns with an exit status and nothing else.
        if (auto status = pump_until_exit(std::chrono::hours(1))) return *status;
    }
}

void FakeShell::exit_requested(std::optional<int> code, bool by_user) {
    RunEvent event{.kind = RunEvent::Kind::ExitRequested, .exit_code = code, .by_user = by_user};
    if (m_handlers.run_event) m_handlers.run_event(event);
    // A question ends the request before prevent_exit is looked at, and no exit status is set.
    if (event.ask_first) {
        std::lock_guard lock(m_mutex);
        m_quit_questions.push_back(*event.ask_first);
        return;
    }
    if (event.prevent_exit) return;
    {
        std::lock_guard lock(m_mutex);
        // A request without a code exits with 0; a later accepted request overwrites the status.
        m_exit_status = code.value_or(0);
    }
    m_wake.notify_all();
}

}  // namespace quorla::platform
