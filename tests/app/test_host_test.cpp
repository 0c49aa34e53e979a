// The HTTP test host: who may reach the interface and the dispatcher, and where it listens.
#include "host/test_host.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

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
#include "app/app_harness.h"
#include "app/shutdown.h"
#include "host/http_request.h"
#include "support/temp_dir.h"

namespace quorla::testhost {
namespace {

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
    TestHostTest() {
        auto built = app::build_app_context(kAssets);
        context = std::move(*built);
        host = std::make_unique<TestHost>(context, platform::ShellHandlers{
            .setup = [this] { return app::setup_app(application, app::default_startup_hooks()); },
            .window_event = app::handle_window_event,
            .run_event = [this](platform::RunEvent& event) { app::handle_run_event(application, event); },
            .command = [this](platform::CommandRequest request) { return dispatcher.dispatch(std::move(request)); },
        });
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

    Reply page = send("GET", "/settings", own_host() + "Cookie: theme=dark; quorla_host_token=" + host->token() + "\r\n");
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
    application.emit("tray-open-settings", nullptr);
    application.emit("summary-error", Json{{"sessionId", "m1"}, {"error", "line\nbreak"}});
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
    EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"directory", true}}}}), R"({"value":null})");  // no answer left
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://meet.example/a"}}), R"({"value":null})");
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              R"({"error":"Only mailto:, tel:, http: and https: links can be opened"})");
    EXPECT_EQ(invoke("plugin:fs|read_text_file", {{"path", chosen}}), R"({"error":"plugin:fs|read_text_file is not allowed"})");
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

}  // namespace
}  // namespace quorla::testhost
