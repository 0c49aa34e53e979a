/*
 * Serves the embedded interface, its commands and its events over HTTP from a single asio loop,
 * with scripted answers for windows, dialogs, opener and clipboard. An accepted socket becomes a
 * Connection, which reads one request, has check_access judge it and passes it to a command, a
 * test route, an asset or the event stream. Command replies and events are posted to the loop, so
 * that connections and the subscriber list are touched on its thread alone. Call listen before
 * port, url or run: it binds the socket, while run performs the setup and then serves until an
 * exit request is let through.
 */
#include "host/test_host.h"

#include <openssl/rand.h>

#include <cstdio>
#include <deque>
#include <list>
#include <optional>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <fmt/core.h>

#include "core/log.h"
#include "host/http_request.h"
#include "platform/fakes/catalogue_guard.h"
#include "platform/shell_plugins.h"

namespace quorla::testhost {

namespace {

using asio::ip::tcp;

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr std::string_view kInvokePrefix = "/__quorla/invoke/";
constexpr std::string_view kTestPrefix = "/__quorla/test/";
// After a failed accept (out of descriptors, say) the host waits this long before the next.
constexpr std::chrono::milliseconds kAcceptRetry{50};

// Served to the page as /__quorla/ipc.js. A failed command also arrives as a normal response, so
// invoke looks for "error" in the answer and throws it. All listeners share one EventSource,
// opened by the first listen, and each filters by event name. Events sent before that stream is
// subscribed are not kept for it.
constexpr std::string_view kIpcScript = R"js(// The shell's script interface over HTTP: commands and events.
export async function invoke(command, args = {}) {
  const response = await fetch(`/__quorla/invoke/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const answer = await response.json();
  if ("error" in answer) throw answer.error;
  return answer.value;
}

let source = null;
const listeners = new Set();

export function listen(event, handler) {
  if (!source) {
    source = new EventSource("/__quorla/events");
    source.onmessage = (message) => {
      const detail = JSON.parse(message.data);
      for (const listener of listeners) listener(detail);
    };
  }
  const forward = (detail) => { if (detail.event === event) handler(detail); };
  listeners.add(forward);
  return () => listeners.delete(forward);
}
)js";

std::string response(int status, std::string_view reason, std::string_view type, std::string_view body,
                     std::string_view extra_headers = {}) {
    // The blank line that ends the head follows extra_headers directly, so every line given there
    // must bring its own "\r\n". Content-Length is the body's size in bytes, as the browser needs
    // to know where the answer ends.
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n{}\r\n{}",
        status, reason, type, body.size(), extra_headers, body);
}

std::string refusal(int status, std::string_view reason) { return response(status, reason, "text/plain", reason); }

// The window calls succeed and are only counted, for the test routes to report.
class HostWindow final : public platform::Window {
public:
    std::string_view label() const override { return "main"; }
    Status show() override { return record("show"); }
    Status hide() override { return record("hide"); }
    Status unminimize() override { return record("unminimize"); }
    Status set_focus() override { return record("set_focus"); }
    bool is_visible() const override { return true; }

    Json calls = Json::array();  // io thread only

private:
    // Keeps the calls in order; the state route returns them as windowCalls.
    Status record(const char* call) {
        calls.push_back(call);
        return {};
    }
};

Json dialog_json(const platform::DialogRequest& request) {
    Json filters = Json::array();
    for (const auto& filter : request.filters)
        filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    return {{"kind", request.kind == platform::DialogRequest::Kind::Save ? "save" : "open"},
            {"title", request.title},
            {"defaultPath", request.default_path},
            {"filters", std::move(filters)},
            {"directory", request.directory},
            {"multiple", request.multiple}};
}

}  // namespace

// The shell's own commands against scripted answers: dialogs answer from a queue that the test
// fills through POST /__quorla/test/dialog, the opener only records (and fails when POST
// /__quorla/test/opener says so), the theme and the copied text are remembered.
struct ScriptedPlugins final : platform::PluginHost {
    // Only "main" exists, the same label that invoke gives to every command.
    platform::Window* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
    Status set_theme(platform::Window&, platform::WindowTheme value) override {
        theme = value == platform::WindowTheme::Dark    ? "dark"
                : value == platform::WindowTheme::Light ? "light"
                                                        : "system";
        return {};
    }
    void run_dialog(platform::DialogRequest request, std::function<void(platform::DialogAnswer)> done) override {
        // Recorded before it is answered, so a cancelled dialog shows up in the state as well.
        dialogs.push_back(dialog_json(request));
        std::vector<std::string> paths;  // none scripted: the user cancelled
        // Takes one queued answer per dialog, oldest first. A string is one path and an array
        // several, of which non-strings are skipped; null, true or false leaves the list empty,
        // which means cancelled.
        if (!answers.empty()) {
            Json answer = std::move(answers.front());
            answers.pop_front();
            if (answer.is_string()) paths.push_back(answer.get<std::string>());
            if (answer.is_array())
                for (const Json& path : answer)
                    if (path.is_string()) paths.push_back(path.get<std::string>());
        }
        done(std::move(paths));
    }
    // Answered as the dialogs are: `true` queued means OK; anything else, or nothing queued, Cancel.
    void run_message(platform::MessageRequest request, std::function<void(platform::MessageAnswer)> done) override {
        dialogs.push_back({{"kind", "message"},
                           {"title", request.title},
                           {"message", request.message},
                           {"buttons", request.cancellable ? "OkCancel" : "Ok"}});
        // With nothing queued, a box that has only an OK button reports OK and one that can be
        // cancelled reports Cancel.
        bool ok = !request.cancellable;
        if (!answers.empty()) {
            // Message boxes draw on the same queue as the dialogs, so a test must queue answers in
            // the order the boxes and dialogs will appear. A path queued here by mistake counts as
            // Cancel.
            ok = answers.front() == Json(true);
            answers.pop_front();
        }
        done(ok);
    }
    Status open_url(std::string_view url) override {
        // The address is recorded even when the scripted failure is then returned.
        opened_urls.push_back(std::string(url));
        if (opener_failure) return fail(*opener_failure);
        return {};
    }

    Status write_clipboard(std::string_view text) override {
        clipboard = std::string(text);
        return {};
    }

    Json state() const {
        return {{"openedUrls", opened_urls},
                {"dialogs", dialogs},
                {"theme", theme},
                {"windowCalls", main.calls},
                {"clipboard", clipboard}};
    }

    HostWindow main;
    std::deque<Json> answers;
    Json dialogs = Json::array();
    Json opened_urls = Json::array();
    std::string theme = "system";
    Json clipboard;  // the text last copied; null before any
    // The opener's answer, as GIO gives it where no browser is set (POST /__quorla/test/opener).
    std::optional<std::string> opener_failure;
};

// Holds everything behind TestHost. Connections keep a plain reference to it and the accept
// handlers capture this, so it must stay alive while the loop runs.
struct TestHost::Impl {
    Impl(const platform::AppContext& context, platform::ShellHandlers handlers, TestHostOptions options)
        : context(context), handlers(std::move(handlers)), options(std::move(options)) {
        // Needs this->, as the parameter of the same name hides the member and has already been
        // moved from.
        if (this->options.token.empty()) this->options.token = random_token();
    }

    // One accepted connection: reads one request, answers it, closes (or stays as an event
    // stream). A connection that sends nothing or reads nothing for the idle time-out while the
    // host waits on it is closed; one whose command runs, or an event stream between events,
    // waits as long as it takes.
    struct Connection : std::enable_shared_from_this<Connection> {
        // The buffer's limit also bounds the head: if no blank line turns up within 16 KiB, the
        // read ends with an error and the connection is closed without an answer.
        Connection(Impl& host, tcp::socket socket)
            : host(host), socket(std::move(socket)), buffer(kMaxHeadBytes), idle(host.io) {}

        // Must be called on an object owned by a shared_ptr. Each pending operation holds such a
        // pointer to the connection, which therefore lives until the last one completes, with no
        // list of open connections needed.
        void start() {
            arm_idle();
            asio::async_read_until(socket, buffer, "\r\n\r\n",
                                   [self = shared_from_this()](std::error_code error, std::size_t length) {
                                       if (error) return self->close();
                                       self->on_head(length);
                                   });
        }

        void arm_idle() {
            // Setting a new expiry cancels the earlier wait, whose handler then gets an error and
            // does nothing. Arming again thus restarts the limit.
            idle.expires_after(host.options.idle_timeout);
            idle.async_wait([self = shared_from_this()](std::error_code error) {
                if (!error) self->close();
            });
        }

        void on_head(std::size_t length) {
            // The read may have gone past the blank line. Only the first length bytes are the
            // head; what follows in the buffer is the start of the body and is used further down.
            std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + length);
            buffer.consume(length);
            auto parsed = parse_request_head(head);
            if (!parsed) return finish(refusal(400, "Bad Request"));
            request = std::move(*parsed);
            // A body's length is taken from Content-Length alone, so a request in chunks cannot be
            // read here.
            if (request.header("transfer-encoding")) return finish(refusal(400, "Bad Request"));
            std::size_t body_length = 0;
            if (const std::string* value = request.header("content-length")) {
                try {
                    body_length = std::stoull(*value);
                } catch (const std::exception&) {
                    return finish(refusal(400, "Bad Request"));
                }
            }
            // Who may send a body is known from the head: nothing of a refused request's body is
            // read or kept.
            access = check_access(request, {host.port(), host.options.token});
            // Bootstrap takes this way too, as its answer needs no body.
            if (access != Access::Allowed) return handle();
            if (body_length > kMaxBodyBytes) return finish(refusal(413, "Payload Too Large"));
            // Part of the body may have arrived with the head. With a length of 5,000 and 1,200
            // bytes buffered, those are copied and the remaining 3,800 are read from the socket; a
            // short body that is already complete is handled at once.
            std::size_t buffered = std::min(buffer.size(), body_length);
            request.body.assign(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + buffered);
            buffer.consume(buffered);
            if (request.body.size() == body_length) return handle();
            // Grown to full size before the read, because asio writes straight into this string.
            // It must not be resized or moved until the read completes.
            request.body.resize(body_length);
            // Gives the body a full time-out of its own, however long the head took.
            arm_idle();
            asio::async_read(socket, asio::buffer(request.body.data() + buffered, body_length - buffered),
                             [self = shared_from_this()](std::error_code error, std::size_t) {
                                 if (error) return self->close();
                                 self->handle();
                             });
        }

        void handle() {
            // From here the host itself is at work, so no limit applies until write_next arms the
            // timer for the answer.
            idle.cancel();
            switch (access) {
                case Access::BadHost: return finish(refusal(400, "Bad Host"));
                case Access::ForeignOrigin: return finish(refusal(403, "Forbidden Origin"));
                case Access::BadToken: return finish(refusal(403, "Forbidden"));
                case Access::Bootstrap:
                    // Redirects to the plain "/", so the token leaves the address and comes back
                    // as the cookie from then on. HttpOnly keeps it from the page's scripts, and
                    // SameSite=Strict keeps the browser from sending it with requests from other
                    // sites.
                    return finish(response(303, "See Other", "text/plain", "",
                                           "Location: /\r\nSet-Cookie: quorla_host_token=" + host.options.token +
                                               "; HttpOnly; SameSite=Strict; Path=/\r\n"));
                case Access::Allowed: break;
            }
            if (request.method == "POST" && request.path.starts_with(kInvokePrefix)) return invoke();
            // Comes before the GET test because the test routes accept POST as well.
            if (request.path.starts_with(kTestPrefix)) return test_route();
            if (request.method != "GET") return finish(refusal(405, "Method Not Allowed"));
            if (request.path == "/__quorla/ipc.js") return finish(response(200, "OK", "text/javascript", kIpcScript));
            if (request.path == "/__quorla/events") return subscribe();
            auto asset = platform::serve_asset(host.context, request.path);
            if (!asset) return finish(refusal(404, "Not Found"));
            std::string extra;
            if (asset->content_security_policy)
                extra = "Content-Security-Policy: " + *asset->content_security_policy + "\r\n";
            finish(response(200, "OK", asset->mime_type, asset->body, extra));
        }

        void invoke() {
            platform::CommandRequest command;
            // Undoes the encodeURIComponent that the page's script applies to the command name.
            command.name = platform::percent_decode(std::string_view(request.path).substr(kInvokePrefix.size()));
            command.window = "main";
            const std::string* type = request.header("content-type");
            // Raw bytes are not parsed as JSON; the command is only marked as having them. With an
            // empty body of another type, args stays as it was created.
            if (type && type->starts_with("application/octet-stream")) {
                command.bytes_payload = true;
            } else if (!request.body.empty()) {
                auto args = platform::read_request_json(request.body, command.name);
                if (!args) return answer(fail(args.error()));
                command.args = std::move(*args);
            }
            asio::io_context& io = host.io;
            // A command may reply later and from another thread, so the answer is posted to the
            // loop, where the socket is used. The captured self keeps the connection alive until
            // then.
            command.reply = std::make_shared<platform::Reply>([self = shared_from_this(), &io](Result<Json> result) {
                asio::post(io, [self, result = std::move(result)]() mutable { self->answer(std::move(result)); });
            });
            // The shell's own commands go first; what they do not take is offered to the program's
            // dispatcher.
            if (host.plugins.handle(command)) return;
            // Name and reply are copied out because the command is moved into the handler, and
            // both are still needed if no command of that name exists.
            std::string name = command.name;
            auto reply = command.reply;
            if (!host.handlers.command(std::move(command))) reply->send(fail("command " + name + " not found"));
        }

        // What a browser test scripts or inspects of the shell itself:
        //   POST dialog  {"answers": [path | [paths] | true | false | null, ...]}  queued answers of the
        //                next dialogs and message boxes (true: OK)
        //   POST emit    {"event": name, "payload": value}          an event as the core would send it
        //   GET  state   the opened URLs, the dialogs asked for, the theme and the window calls
        void test_route() {
            std::string_view route = std::string_view(request.path).substr(kTestPrefix.size());
            if (request.method == "GET" && route == "state")
                return finish(response(200, "OK", "application/json", to_compact_json(host.scripted.state())));
            if (request.method != "POST") return finish(refusal(405, "Method Not Allowed"));
            auto body = parse_json(request.body);
            if (!body || !body->is_object()) return finish(refusal(400, "Bad Request"));
            // Indexing a missing key gives null, so a body without an "answers" array does not
            // match here and ends as 404.
            if (route == "dialog" && (*body)["answers"].is_array()) {
                for (const Json& answer : (*body)["answers"]) host.scripted.answers.push_back(answer);
            } else if (route == "opener") {
                // A string makes each later open_url fail with that text; a body without one, such
                // as {}, makes the opener succeed again.
                const Json& failure = (*body)["failure"];
                host.scripted.opener_failure =
                    failure.is_string() ? std::optional<std::string>(failure.get<std::string>()) : std::nullopt;
            } else if (route == "emit" && (*body)["event"].is_string()) {
                // The test's own frames (its markers among them) go out as given: the catalogue
                // holds what the core sends, which goes through deliver.
                host.send((*body)["event"].get<std::string>(), body->value("payload", Json()));
            } else {
                return finish(refusal(404, "Not Found"));
            }
            finish(response(200, "OK", "application/json", "{\"value\":null}"));
        }

        void answer(Result<Json> result) {
            // Success and failure both go out with status 200; the page's script tells them apart
            // by the "error" key.
            finish(response(200, "OK", "application/json", to_compact_json(platform::answer_json(std::move(result)))));
        }

        void subscribe() {
            // Set before the first send, since the end of a write closes any connection that is
            // not streaming. The subscriber list then holds the connection between events, when no
            // operation is pending to keep it alive.
            streaming = true;
            host.subscribers.push_back(shared_from_this());
            // There is no Content-Length, as the stream has no set end. The line starting with a
            // colon is a comment to EventSource and raises no event in the page.
            send(
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                "Connection: keep-alive\r\n\r\n: events\n\n");
        }

        // Queues `text`; closes after it unless this is an event stream.
        void finish(std::string text) { send(std::move(text)); }

        void send(std::string text) {
            outbox.push_back(std::move(text));
            // Starts a write only if none is running: overlapping async_write calls on one socket
            // could mix their bytes. Otherwise the text waits, and the running write's handler
            // goes on to it.
            if (outbox.size() == 1) write_next();
        }

        void write_next() {
            arm_idle();
            // The buffer points into outbox.front(), so that string must stay until the handler
            // pops it. Adding to the end of a deque does not move the elements already there.
            asio::async_write(socket, asio::buffer(outbox.front()),
                              [self = shared_from_this()](std::error_code error, std::size_t) {
                                  // Stops the limit once the client has taken the text, so an
                                  // event stream may then stay silent for any length of time.
                                  self->idle.cancel();
                                  self->outbox.pop_front();
                                  if (error) return self->close();
                                  if (!self->outbox.empty()) return self->write_next();
                                  if (!self->streaming) self->close();
                              });
        }

        // May run more than once for a connection: closing the socket ends its pending operations
        // with an error, and their handlers call this again. Errors are ignored for that reason.
        // The closed flag lets the next event drop the connection from the subscribers.
        void close() {
            idle.cancel();
            std::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            closed = true;
        }

        Impl& host;
        tcp::socket socket;
        asio::streambuf buffer;
        asio::steady_timer idle;
        HttpRequest request;
        Access access = Access::BadToken;
        std::deque<std::string> outbox;
        bool streaming = false;
        bool closed = false;
    };

    // Accepts for as long as the host runs. A failed accept (no descriptor left, a connection
    // reset before it was taken) is tried again: after a pause, as the cause may last.
    void accept() {
        acceptor.async_accept([this](std::error_code error, tcp::socket socket) {
            // A closed acceptor ends the chain of accepts; any other error leads to a retry.
            if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (error) {
                accept_retry.expires_after(kAcceptRetry);
                accept_retry.async_wait([this](std::error_code waited) {
                    if (!waited) accept();
                });
                return;
            }
            // start only sets up the first read and returns, so a slow client does not hold up the
            // next accept.
            std::make_shared<Connection>(*this, std::move(socket))->start();
            accept();
        });
    }

    // Asks the socket rather than the options, since port 0 lets the system choose one. The
    // acceptor must be bound by then, or this throws.
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    // Queues an event frame for every open event stream.
    void send(std::string_view event, const Json& payload) {
        Json detail = Json::object();
        detail["event"] = std::string(event);
        detail["payload"] = payload;
        // The frame is built in full before posting, so payload need not outlive the call. The
        // empty line after the data line ends the event for EventSource.
        std::string frame = "data: " + to_compact_json(detail) + "\n\n";
        asio::post(io, [this, frame = std::move(frame)] {
            // Closed connections are removed first, so that no frame is queued on a closed socket.
            std::erase_if(subscribers, [](const auto& connection) { return connection->closed; });
            for (const auto& connection : subscribers) connection->send(frame);
        });
    }

    void exit_requested(std::optional<int> code) {
        // The handler may set prevent_exit, and then the host serves on as if nothing had been
        // asked. Without a code the handler sees an empty exit_code, and the process status
        // becomes 0.
        platform::RunEvent event{.kind = platform::RunEvent::Kind::ExitRequested, .exit_code = code};
        if (handlers.run_event) handlers.run_event(event);
        if (event.prevent_exit) return;
        exit_status = code.value_or(0);
        // Makes run return without working through what is still queued, so answers not yet
        // written are lost.
        io.stop();
    }

    // Held by reference, so the caller's context must outlive the host.
    const platform::AppContext& context;
    platform::ShellHandlers handlers;
    TestHostOptions options;
    // Declared before the work guard, the acceptor, the retry timer and the subscribers, which are
    // all built on it and so must be destroyed before it.
    asio::io_context io;
    // run() ends by an exit request only, never because nothing is pending.
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_retry{io};
    std::list<std::shared_ptr<Connection>> subscribers;  // io thread only
    ScriptedPlugins scripted;
    // Built from scripted, which must therefore be declared first.
    platform::ShellPlugins plugins{scripted};
    int exit_status = 0;
};

TestHost::TestHost(const platform::AppContext& context, platform::ShellHandlers handlers, TestHostOptions options)
    : m_impl(std::make_unique<Impl>(context, std::move(handlers), std::move(options))) {}

TestHost::~TestHost() = default;

Status TestHost::listen() {
    std::error_code error;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), m_impl->options.port);
    m_impl->acceptor.open(endpoint.protocol(), error);
    // Each step runs only if those before it succeeded, so error keeps the first failure. The
    // option has to be set before bind, and lets a new host take a fixed port that still has old
    // connections winding down.
    if (!error) m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) m_impl->acceptor.bind(endpoint, error);
    if (!error) m_impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return fail("cannot listen on 127.0.0.1: " + error.message());
    // Only registers the first accept. Clients that connect before run starts wait in the system's
    // queue, so the URL may be announced in between.
    m_impl->accept();
    return {};
}

std::uint16_t TestHost::port() const { return m_impl->port(); }
const std::string& TestHost::token() const { return m_impl->options.token; }
// Opening this address is the Bootstrap case of check_access, which sets the cookie. It needs the
// real port, so listen must have succeeded.
std::string TestHost::url() const { return fmt::format("http://127.0.0.1:{}/?token={}", port(), token()); }

int TestHost::run() {
    // Setup runs on the thread that will run the loop, before any request is handled. If it fails,
    // the host returns 1 without serving.
    if (m_impl->handlers.setup) {
        if (auto ready = m_impl->handlers.setup(); !ready) {
            std::fputs(("Quorla could not start: " + ready.error() + "\n").c_str(), stderr);
            return 1;
        }
    }
    // A failing handler is logged and the host serves on.
    for (;;) {
        try {
            // An exception from a handler leaves the io_context unstopped, so run can simply be
            // called again and goes on with the remaining work. A normal return means that
            // exit_requested stopped it.
            m_impl->io.run();
            break;
        } catch (const std::exception& e) {
            log::error("Test host handler failed", {{"error", e.what()}});
        }
    }
    return m_impl->exit_status;
}

void TestHost::deliver(std::string_view event, const Json& payload) {
    // Checked in the caller, before the frame is queued; events from the emit test route go
    // straight to send and skip this.
    platform::hold_to_catalogue(event, payload);
    m_impl->send(event, payload);
}

// Work posted before run starts is kept and carried out once the loop runs.
void TestHost::post_to_main(std::function<void()> task) { asio::post(m_impl->io, std::move(task)); }

void TestHost::request_exit(int code) {
    // Posting makes this callable from any thread, and from within a handler the request is dealt
    // with after that handler has returned.
    asio::post(m_impl->io, [impl = m_impl.get(), code] { impl->exit_requested(code); });
}

void TestHost::quit_from_outside() {
    // Passes no code, so the run_event handler can tell this from a request_exit, which always
    // carries one.
    asio::post(m_impl->io, [impl = m_impl.get()] { impl->exit_requested(std::nullopt); });
}

void TestHost::quit_by_user(std::optional<int> code) {
    asio::post(m_impl->io, [impl = m_impl.get(), code] { impl->exit_requested(code); });
}

platform::Window* TestHost::window(std::string_view label) { return m_impl->scripted.window(label); }

// Recorded, never launched; GET /__quorla/test/state lists it. Called on the io thread.
Status TestHost::open_url(std::string_view url) { return m_impl->scripted.open_url(url); }

bool TestHost::may_write_file(std::string_view path) const { return m_impl->plugins.file_scope().may_write(path); }

std::string random_token() {
    unsigned char bytes[32];
    // RAND_bytes returns 1 on success. On failure this throws, which also ends the construction of
    // a host that was given no token.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the token");
    std::string token;
    // Two digits per byte keep leading zeros, as in 10 becoming "0a", so the token is 64
    // characters long. Hex digits need no escaping in a URL or a cookie.
    for (unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
    return token;
}

}  // namespace quorla::testhost
