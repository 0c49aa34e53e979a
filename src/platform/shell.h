#pragma once
// The desktop shell as the core sees it: one event loop on the main thread, windows found by
// label, named events pushed to every window, and command requests coming in from the
// interface. The GTK + WebKitGTK implementation lives in platform/linux/gtk/, a scripted fake in
// platform/fakes/.
//
// Thread contract: `emit`, `post_to_main`, `request_exit` and `quit_from_outside` may be called
// from any thread.
// Everything else, and every handler in ShellHandlers, runs on the main thread only.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "platform/event_sink.h"

namespace quorla::platform {

// Answers one command request exactly once. A reply that is dropped unanswered answers with
// an error, so that the caller in the page never waits forever. `send` may be called from any
// thread; the shell moves the answer to wherever it must go.
class Reply {
public:
    using Sender = std::function<void(Result<Json>)>;

    explicit Reply(Sender sender);
    ~Reply();
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // Answers the request; later calls are ignored.
    void send(Result<Json> answer);

private:
    Sender m_sender;
    std::atomic<bool> m_sent{false};
};

// The page's answer to a request: {"value": ...}, or {"error": text} with "kind" beside the
// text for a failure of a kind the interface branches on (core/result.h names them).
Json answer_json(Result<Json> answer);

// One request from the interface, as the shell hands it to the command handler.
struct CommandRequest {
    std::string name;
    // The arguments: an object of camelCase keys. Anything else reads as an empty object.
    Json args = Json::object();
    // The request carried raw bytes instead of a JSON object.
    bool bytes_payload = false;
    // Label of the calling window.
    std::string window;
    std::shared_ptr<Reply> reply;
};

// Reads the JSON text of a command request as both shells do. An object that names one key
// twice is refused: which of the two values the page meant cannot be known, and a body must
// see the refusal its own checks would give. Error: "malformed command request", or, for a
// request that only repeats a key, an argument error of `command` (or of the command the
// text names, when `command` is empty).
Result<Json> read_request_json(std::string_view text, std::string_view command = {});

struct WindowEvent {
    enum class Kind { CloseRequested, Other };
    Kind kind = Kind::Other;
    // CloseRequested: set by the handler to keep the window open.
    bool prevent_close = false;
};

// A question before the user's own quit: its title, the message and the labels of its two
// choices. `current`, when set, is asked again while the question is open (on the main thread):
// the message it answers replaces the shown one, and no answer closes the question as staying
// does (what it asked about is no longer so).
struct QuitQuestion {
    std::string title;
    std::string message;
    std::string quit_label;
    std::string stay_label;
    std::function<std::optional<std::string>()> current;
};

struct RunEvent {
    enum class Kind { ExitRequested, Reopen, PageProcessEnded };
    Kind kind = Kind::ExitRequested;
    // ExitRequested: present when the application itself asked to exit (request_exit); absent
    // when the request came from outside (a termination signal, the session ending).
    std::optional<int> exit_code;
    // ExitRequested: the user's own quit (the quit command, the tray's Quit, closing the last
    // window), which may be asked about first; a termination signal never is.
    bool by_user = false;
    // ExitRequested: set by the handler to cancel this exit.
    bool prevent_exit = false;
    // ExitRequested: set by the handler to ask first. The shell shows the question instead of
    // exiting; its quit choice repeats the request without asking, the other leaves everything
    // as it is.
    std::optional<QuitQuestion> ask_first;
    // Reopen: whether any window of the application is visible.
    bool has_visible_windows = false;
    // PageProcessEnded: why the web engine's process showing the page ended ("crashed",
    // "memory" for its memory limit, "ended" when stopped on purpose).
    std::string page_process_reason;
};

// A window of the application. Main thread only; each call reports the shell's error text.
class Window {
public:
    Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    virtual ~Window() = default;

    virtual std::string_view label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual bool is_visible() const = 0;
};

struct ShellHandlers {
    // Runs once when the event loop is ready, before any window is shown. An error is fatal:
    // the shell reports it and ends its loop with a failure status.
    std::function<Status()> setup;
    // Runs once as soon as the program knows it is the one that runs, before the window, the
    // page and setup: work that setup takes over starts here so that it runs while they do.
    std::function<void()> starting;
    std::function<void(Window&, WindowEvent&)> window_event;
    std::function<void(RunEvent&)> run_event;
    // Returns false when the request names no command; the shell then refuses it itself.
    std::function<bool(CommandRequest)> command;
    // The folder for what the page itself keeps (local storage, caches), asked once when the
    // window is made, before setup: the page loads while setup runs. Unset: the web engine's
    // own place; empty (the folder cannot be named): kept in memory only.
    std::function<std::filesystem::path()> page_storage_dir;
};

// The shell is the event sink of the application: `emit` delivers a named event with its
// payload to every window, and drops it when no window can take it.
class Shell : public EventSink {
public:
    // Runs `task` on the main thread, after the current event.
    virtual void post_to_main(std::function<void()> task) = 0;
    // Asks the application to exit with `code`; the run-event handler may cancel it.
    virtual void request_exit(int code) = 0;
    // Asks the application to exit as the system does (a termination signal): the run-event
    // handler sees an exit request without a code and may cancel it.
    virtual void quit_from_outside() = 0;
    // Asks the application to exit as the user's own quit does: the run-event handler sees an
    // exit request with `code` (absent: as the system asks) marked as the user's, and may cancel
    // it or ask first.
    virtual void quit_by_user(std::optional<int> code) = 0;
    // The window with `label`, or null. Main thread only.
    virtual Window* window(std::string_view label) = 0;
    // Opens an http: or https: URL with the user's default handler.
    virtual Status open_url(std::string_view url) = 0;
    // Whether the page may write `path`: a file the user chose in a save dialog during this run.
    // Safe from any thread.
    virtual bool may_write_file(std::string_view path) const {
        (void)path;
        return false;
    }
    // Runs the event loop until the application exits; returns the exit status.
    virtual int run() = 0;
};

}  // namespace quorla::platform
