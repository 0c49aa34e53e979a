// The HTTP test host: who may reach the interface and the dispatcher, and where it listens.
#include "host/test_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <fmt/core.h>

#include "app/app_context.h"
#include "support/app_harness.h"
#include "app/shutdown.h"
#include "desktop_support/child_process.h"
#include "host/http_request.h"
#include "platform/events.h"
#include "support/poll.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/sanitizer.h"

namespace quorla::testhost {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

constexpr unsigned char kPage[] = "<!doctype html><title>t</title><script>boot()</script>";
const platform::EmbeddedAsset kAssets[] = {
    {"/index.html", "text/html", {kPage, sizeof kPage - 1}, sizeof kPage - 1, false, "'sha256-abc='"},
};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

class TestHostTest : public ::testing::Test {
protected:
    explicit TestHostTest(TestHostOptions options = {}) {
        auto built = app::build_app_context(kAssets);
        context = std::move(*built);
        host = std::make_unique<TestHost>(
            context,
            platform::ShellHandlers{
                .setup = [this] { return app::setup_app(application, app::default_startup_hooks()); },
                .window_event =
                    [this](platform::Window& window, platform::WindowEvent& event) {
                        app::handle_window_event(application, window, event);
                    },
                .run_event = [this](platform::RunEvent& event) { app::handle_run_event(application, event); },
                .command = [this](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
            },
            options);
        application.attach_shell(*host);
        EXPECT_TRUE(host->listen());
        server = std::thread([this] { status = host->run(); });
    }
    ~TestHostTest() override {
        host->quit_from_outside();
        server.join();
        runtime.shutdown();
    }

    // One request on a fresh connection; `headers` are sent as given (no Host added).
    Reply send(const std::string& method, const std::string& target, const std::string& headers,
               const std::string& body = {}) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), host->port()});
        std::string request = method + " " + target + " HTTP/1.1\r\n" + headers +
                              (body.empty() ? "" : fmt::format("Content-Length: {}\r\n", body.size())) + "\r\n" + body;
        asio::write(socket, asio::buffer(request));
        std::string raw;
        std::error_code error;
        char buffer[4096];
        for (;;) {
            std::size_t n = socket.read_some(asio::buffer(buffer), error);
            raw.append(buffer, n);
            if (error) break;
        }
        Reply reply;
        auto split = raw.find("\r\n\r\n");
        reply.head = raw.substr(0, split);
        reply.body = split == std::string::npos ? "" : raw.substr(split + 4);
        reply.status = std::stoi(raw.substr(9, 3));
        return reply;
    }

    std::string own_host() const { return fmt::format("Host: 127.0.0.1:{}\r\n", host->port()); }
    std::string own_origin() const { return fmt::format("Origin: http://127.0.0.1:{}\r\n", host->port()); }
    std::string token_header() const { return "X-Quorla-Token: " + host->token() + "\r\n"; }

    quorla::testing::TempDir temp;
    ScopedEnv env{"VELMO_QUINT_DATA_DIR", (temp / "data").string()};
    app::Runtime runtime{2, 2};
    app::App application{runtime};
    app::Dispatcher dispatcher{application, app::build_command_registry()};
    platform::AppContext context;
    std::unique_ptr<TestHost> host;
    std::thread server;
    int status = -1;
};

TEST_F(TestHostTest, ServesTheInterfaceAndTheDispatcherToTheTokenHolder) {
    Reply start = send("GET", "/?token=" + host->token(), own_host());
    EXPECT_EQ(start.status, 303);
    EXPECT_THAT(start.head, ::testing::HasSubstr("Set-Cookie: quorla_host_token=" + host->token() +
                                                 "; HttpOnly; SameSite=Strict; Path=/"));

    Reply page =
        send("GET", "/settings", own_host() + "Cookie: theme=dark; quorla_host_token=" + host->token() + "\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, reinterpret_cast<const char*>(kPage));
    EXPECT_THAT(page.head, ::testing::HasSubstr("Content-Security-Policy: default-src 'self'; script-src 'self' "
                                                "'sha256-abc='; connect-src 'self';"));

    Reply state = send("POST", "/__quorla/invoke/get_recording_state",
                       own_host() + own_origin() + token_header() + "Content-Type: application/json\r\n", "{}");
    EXPECT_EQ(state.status, 200);
    EXPECT_THAT(state.body, ::testing::StartsWith(R"({"value":{"isRecording":false,"sessionId":null,)"));

    Reply wrong_args = send("POST", "/__quorla/invoke/update_tray_recording_state",
                            own_host() + own_origin() + token_header(), R"({"isRecording":"yes"})");
    EXPECT_EQ(wrong_args.body,
              R"({"error":"invalid args `isRecording` for command `update_tray_recording_state`: invalid type: )"
              R"(string \"yes\", expected a boolean"})");
    // A repeated key is refused before any body runs, wherever it is.
    Reply repeated = send("POST", "/__quorla/invoke/update_tray_recording_state",
                          own_host() + own_origin() + token_header(), R"({"isRecording":true,"isRecording":false})");
    EXPECT_EQ(repeated.body,
              R"({"error":"invalid args for command `update_tray_recording_state`: duplicate key \"isRecording\""})");
    Reply unknown = send("POST", "/__quorla/invoke/Get_Recording_State", own_host() + own_origin() + token_header());
    EXPECT_EQ(unknown.body, R"({"error":"command Get_Recording_State not found"})");
}

// Both shells read a request's JSON with this one reader.
TEST(ReadRequestJson, RefusesARepeatedKeyAtAnyDepthAsAnArgumentError) {
    struct Case {
        const char* text;
        const char* command;
        const char* error;
    };
    const Case cases[] = {
        {R"({"sessionId":"a","sessionId":"b"})", "get_session",
         "invalid args for command `get_session`: duplicate key \"sessionId\""},
        {R"({"settings":{"language":"en","model":"Tiny","language":"zz"}})", "update_settings",
         "invalid args for command `update_settings`: duplicate key \"language\""},
        // The GTK shell's message names its command inside.
        {R"({"command":"get_session","args":{"sessionId":"a","sessionId":"b"}})", "",
         "invalid args for command `get_session`: duplicate key \"sessionId\""},
        {R"({"sessionId":)", "get_session", "malformed command request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = platform::read_request_json(c.text, c.command);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
    // Equal keys in different objects are no repetition.
    auto fine = platform::read_request_json(R"({"a":{"id":1},"b":{"id":2},"list":[{"id":3},{"id":4}]})", "x");
    ASSERT_TRUE(fine) << fine.error();
}

TEST_F(TestHostTest, RefusesAMissingOrWrongTokenAForeignOriginAndABadHost) {
    const std::string token = token_header();
    std::string wrong = host->token();
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    struct Case {
        std::string method;
        std::string target;
        std::string headers;
        int status;
    };
    const Case cases[] = {
        {"GET", "/", own_host(), 403},
        {"GET", "/?token=" + wrong, own_host(), 403},
        {"GET", "/", own_host() + "X-Quorla-Token: " + wrong + "\r\n", 403},
        {"GET", "/", own_host() + "Cookie: quorla_host_token=" + wrong + "\r\n", 403},
        {"GET", "/settings?token=" + host->token(), own_host(), 403},  // the query counts for the start page only
        {"POST", "/__quorla/invoke/get_recording_state", own_host() + own_origin(), 403},
        {"POST", "/__quorla/invoke/get_recording_state", own_host() + token, 403},  // no Origin
        {"POST", "/__quorla/invoke/get_recording_state", own_host() + token + "Origin: http://evil.example\r\n", 403},
        {"POST", "/__quorla/invoke/get_recording_state",
         own_host() + token + fmt::format("Origin: http://localhost:{}\r\n", host->port()), 403},
        {"GET", "/", own_host() + token + "Origin: null\r\n", 403},
        {"GET", "/", token, 400},  // no Host
        {"GET", "/", fmt::format("Host: localhost:{}\r\n", host->port()) + token, 400},
        {"GET", "/", fmt::format("Host: 127.0.0.1:{}\r\n", host->port() + 1) + token, 400},
        {"GET", "/", "Host: 127.0.0.1\r\n" + token, 400},
        {"GET", "/", own_host() + own_host() + token, 400},  // Host twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + "\n" + c.headers);
        Reply reply = send(c.method, c.target, c.headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_THAT(reply.body, ::testing::Not(::testing::HasSubstr("isRecording")));
    }
    EXPECT_EQ(send("GET", "/", own_host() + token).status, 200);
}

TEST_F(TestHostTest, ListensOnTheLoopbackAddressOnly) {
    // The kernel's table of listening sockets: local address 127.0.0.1 (0100007F) for our port.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::string port = fmt::format(":{:04X}", host->port());
    std::vector<std::string> locals;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(port)) locals.push_back(local);  // 0A: listening
    }
    EXPECT_THAT(locals, ::testing::ElementsAre("0100007F" + port));
}

TEST_F(TestHostTest, EventsReachSubscribersAsServerSentEvents) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), host->port()});
    asio::write(socket, asio::buffer("GET /__quorla/events HTTP/1.1\r\n" + own_host() + token_header() + "\r\n"));
    asio::streambuf received;
    asio::read_until(socket, received, ": events\n\n");
    application.emit(events::kTrayOpenSettings, nullptr);
    application.emit(events::kSummaryError, Json{{"sessionId", "m1"}, {"error", "line\nbreak"}});
    asio::read_until(socket, received, "break\"}}\n\n");
    std::string text(asio::buffers_begin(received.data()), asio::buffers_end(received.data()));
    EXPECT_THAT(text, ::testing::HasSubstr("\r\n\r\n: events\n\n"
                                           "data: {\"event\":\"tray-open-settings\",\"payload\":null}\n\n"
                                           "data: {\"event\":\"summary-error\",\"payload\":{\"sessionId\":\"m1\","
                                           "\"error\":\"line\\nbreak\"}}\n\n"));
}

TEST_F(TestHostTest, ShellCommandsFollowTheGrantWithScriptedDialogsAndARecordingOpener) {
    const std::string headers = own_host() + own_origin() + token_header() + "Content-Type: application/json\r\n";
    auto invoke = [&](const std::string& command, const Json& args) {
        return send("POST", "/__quorla/invoke/" + command, headers, to_compact_json(args)).body;
    };
    const std::string chosen = (temp / "notes.md").string();

    // The test routes sit behind the token like everything else.
    EXPECT_EQ(send("POST", "/__quorla/test/dialog", own_host() + own_origin(), "{}").status, 403);
    EXPECT_EQ(send("POST", "/__quorla/test/dialog", headers, to_compact_json({{"answers", {chosen}}})).status, 200);
    EXPECT_EQ(invoke("plugin%3Adialog%7Csave", {{"options", {{"defaultPath", "notes.md"}}}}),
              to_compact_json({{"value", chosen}}));
    EXPECT_EQ(invoke("plugin:fs|write_text_file", {{"path", chosen}, {"contents", "# Notes"}}), R"({"value":null})");
    EXPECT_TRUE(host->may_write_file(chosen));  // what the core's own commands ask of the shell
    EXPECT_EQ(invoke("plugin:fs|write_text_file", {{"path", (temp / "data" / "x.md").string()}, {"contents", "x"}}),
              R"({"error":"Quorla can only write a file you chose in the save dialog."})");
    EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"directory", true}}}}),
              R"({"value":null})");  // no answer left
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://meet.example/a"}}), R"({"value":null})");
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              R"({"error":"Only http and https links can be opened"})");
    EXPECT_EQ(invoke("plugin:fs|read_text_file", {{"path", chosen}}),
              R"({"error":"plugin:fs|read_text_file is not allowed"})");
    EXPECT_EQ(invoke("plugin:window|show", {{"label", "main"}}), R"({"value":null})");
    EXPECT_EQ(invoke("plugin:window|set_theme", {{"label", "main"}, {"value", "dark"}}), R"({"value":null})");

    std::ifstream written(chosen);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "# Notes");
    auto state = parse_json(send("GET", "/__quorla/test/state", own_host() + token_header()).body);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["openedUrls"], Json({"https://meet.example/a"}));
    EXPECT_EQ((*state)["theme"], "dark");
    EXPECT_EQ((*state)["windowCalls"], Json({"show"}));
    ASSERT_EQ((*state)["dialogs"].size(), 2u);
    EXPECT_EQ((*state)["dialogs"][0]["kind"], "save");
    EXPECT_EQ((*state)["dialogs"][1]["directory"], true);
}

// A plain client socket that gives up reading after `seconds`, so that a host that never
// answers fails the test instead of hanging it.
int connect_with_deadline(std::uint16_t port, int seconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval deadline{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything until the host closes; nothing more once the read deadline passes.
std::string read_to_end(int fd, bool* timed_out = nullptr) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && timed_out) *timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

TEST_F(TestHostTest, RefusesWhoMayNotSendABodyBeforeReadingIt) {
    // 200 requests at once, each declaring 16 MB that never come: each is answered from its
    // head, with nothing of the body read or set aside for it.
    const std::string declared = "Content-Length: 16777216\r\nContent-Type: application/json\r\n";
    const std::string heads[] = {
        own_host() + own_origin(),                                                            // no token
        own_host() + token_header(),                                                          // no Origin
        own_host() + token_header() + "Origin: http://evil.example\r\n",                      // foreign Origin
        fmt::format("Host: localhost:{}\r\n", host->port()) + own_origin() + token_header(),  // wrong Host
    };
    std::vector<int> sockets;
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_with_deadline(host->port(), 5);
        ASSERT_GE(fd, 0);
        sockets.push_back(fd);
        ASSERT_TRUE(
            send_all(fd, "POST /__quorla/invoke/get_recording_state HTTP/1.1\r\n" + heads[i % 4] + declared + "\r\n"));
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string reply = read_to_end(sockets[i]);
        ::close(sockets[i]);
        ASSERT_THAT(reply, ::testing::StartsWith(i % 4 == 3 ? "HTTP/1.1 400 Bad Host" : "HTTP/1.1 403 Forbidden"));
    }
    // The token holder's declared body is still read.
    const std::string body = R"({"isRecording":"yes"})";
    Reply allowed =
        send("POST", "/__quorla/invoke/update_tray_recording_state", own_host() + own_origin() + token_header(), body);
    EXPECT_THAT(allowed.body, ::testing::HasSubstr("expected a boolean"));
}

class ShortIdleHostTest : public TestHostTest {
protected:
    ShortIdleHostTest() : TestHostTest({.idle_timeout = std::chrono::milliseconds(300)}) {}
};

TEST_F(ShortIdleHostTest, ClosesConnectionsThatStopSendingButNotAnEventStream) {
    asio::io_context io;
    asio::ip::tcp::socket events(io);
    events.connect({asio::ip::make_address("127.0.0.1"), host->port()});
    asio::write(events, asio::buffer("GET /__quorla/events HTTP/1.1\r\n" + own_host() + token_header() + "\r\n"));
    asio::streambuf received;
    asio::read_until(events, received, ": events\n\n");

    // Silent from the start, silent halfway through the head, silent halfway through the body.
    const std::string partial[] = {
        "",
        "GET / HTTP/1.1\r\n" + own_host(),
        "POST /__quorla/invoke/get_recording_state HTTP/1.1\r\n" + own_host() + own_origin() + token_header() +
            "Content-Length: 10\r\n\r\n{}",
    };
    for (const auto& sent : partial) {
        SCOPED_TRACE(sent);
        const int fd = connect_with_deadline(host->port(), 10);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, sent));
        bool timed_out = false;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(read_to_end(fd, &timed_out), "");
        EXPECT_FALSE(timed_out);  // the host closed it, well before the client's 10 s
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
        ::close(fd);
    }

    // The event stream outlived three idle time-outs and still delivers.
    application.emit(events::kTrayOpenSettings, nullptr);
    asio::read_until(events, received, "\"tray-open-settings\"");
}

// The real host binary with only 256 descriptors: a burst of 400 connections runs it out of
// them, and it serves on once they are gone.
TEST(TestHostProcess, KeepsAcceptingAfterRunningOutOfDescriptors) {
    // The sanitizers' dynamic type check probes memory through a pipe of its own the first time
    // it meets a type, and reads its suppressions only at its first report: in a process with no
    // descriptor left it reports a sound object as having no valid vptr, and aborts.
    if (quorla::testing::kSanitized) GTEST_SKIP() << "a process out of descriptors defeats the sanitizers' checks";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 1024) {  // the client itself holds the 400
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    quorla::testing::TempDir temp;
    auto child = quorla::testing::ChildProcess::start(
        {"/bin/sh", "-c", "ulimit -n 256 && exec \"$0\" --memory-secrets", QUORLA_TEST_HOST},
        {{"VELMO_QUINT_DATA_DIR", (temp / "data").string()}});
    ASSERT_TRUE(child) << child.error();
    auto& host = **child;
    ASSERT_TRUE(host.wait_for_output("\n", std::chrono::seconds(60))) << host.err();
    const std::string out = host.out();
    const auto port_at = out.find("http://127.0.0.1:");
    const auto token_at = out.find("token=");
    ASSERT_NE(port_at, std::string::npos);
    ASSERT_NE(token_at, std::string::npos);
    const auto port = static_cast<std::uint16_t>(std::stoi(out.substr(port_at + 17)));
    const std::string token = out.substr(token_at + 6, 64);
    const std::string request =
        fmt::format("GET /__quorla/ipc.js HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Quorla-Token: {}\r\n\r\n", port, token);

    std::vector<int> burst;
    for (int i = 0; i < 400; ++i) {
        const int fd = connect_with_deadline(port, 10);
        ASSERT_GE(fd, 0) << i;
        burst.push_back(fd);
    }
    // It takes connections until its descriptors run out; the rest wait in the queue.
    const auto open_descriptors = [&] {
        std::error_code error;
        const fs::directory_iterator listing(fmt::format("/proc/{}/fd", host.pid()), error);
        return error ? 0 : std::distance(listing, fs::directory_iterator());
    };
    EXPECT_TRUE(quorla::testing::poll_until([&] { return open_descriptors() >= 250; }, std::chrono::seconds(20),
                                            [&] { return std::to_string(open_descriptors()) + " descriptors open"; },
                                            std::chrono::milliseconds(10)));
    EXPECT_GE(open_descriptors(), 250);
    EXPECT_FALSE(host.wait(std::chrono::milliseconds(100))) << "the host exited";
    for (const int fd : burst) ::close(fd);

    std::string reply;
    EXPECT_TRUE(quorla::testing::poll_until(
        [&] {
            EXPECT_FALSE(host.wait(std::chrono::milliseconds(0))) << "the host exited";
            const int fd = connect_with_deadline(port, 2);
            if (fd < 0) return true;  // no connection taken: the reply below says so
            if (send_all(fd, request)) reply = read_to_end(fd);
            ::close(fd);
            return reply.starts_with("HTTP/1.1 200");
        },
        std::chrono::seconds(20), [&] { return reply.empty() ? std::string("no reply") : reply.substr(0, 80); }));
    EXPECT_THAT(reply, ::testing::StartsWith("HTTP/1.1 200 OK"));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(std::chrono::seconds(30)), 0) << host.err();
}

}  // namespace
}  // namespace quorla::testhost
