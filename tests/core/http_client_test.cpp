/*
 * Drives the HTTP client against a scripted server on this machine and checks both what the caller
 * gets back and what the server received. Apart from the TLS test, each test registers responses
 * by path, builds a client from options, and then runs a fetch, which collects the body, or a
 * send, which passes the head and body pieces to callbacks. Failures are compared by error kind
 * and, where the wording matters, by message. The TLS test starts an openssl child process with a
 * freshly made certificate instead.
 */
#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "core/http_client.h"
#include "support/http_server.h"
#include "support/poll.h"
#include "support/temp_dir.h"

// POSIX leaves it to the program to declare this variable. It is passed to posix_spawnp so that
// the child gets the environment of this process.
extern char** environ;

namespace quorla {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::HttpServer;
using testing::ScriptedResponse;

// For options that create is expected to accept; a test of rejected options calls
// HttpClient::create itself, as the TLS test does. The check is an EXPECT because a failing ASSERT
// returns without a value, which a function that returns a client cannot do.
HttpClient make_client(HttpClientOptions options = {}) {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
}

using quorla::testing::ScopedEnv;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
    HttpServer server;
    server.on("/v1/echo", [](const testing::ReceivedRequest& r) {
        // Method and body travel back in the answer, so one exchange shows both directions.
        return ScriptedResponse{.status = 201, .headers = {{"X-Seen", r.method}}, .body = "got:" + r.body};
    });
    auto client = make_client();
    auto response = client.fetch({.method = "POST",
                                  .url = server.url("/v1/echo?limit=2"),
                                  .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k1"}},
                                  .body = R"({"a":1})"});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->head.status, 201);
    // The server sent "X-Seen"; the lookup in lower case shows that header names match without
    // regard to case.
    EXPECT_EQ(response->head.header("x-seen"), "POST");
    // "got:" is 4 bytes and the echoed body 7, which makes 11.
    EXPECT_EQ(response->head.content_length, 11u);
    EXPECT_EQ(response->body, R"(got:{"a":1})");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/echo?limit=2");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer k1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // libcurl can add an Expect header of its own to a request with a body. The caller set none,
    // so none may arrive.
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
    EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(HttpClient, ReadsEveryBodyFramingAndHandsErrorStatusesBack) {
    const std::string body(100'000, 'x');
    struct Case {
        Framing framing;
        int status;
        // The length the head should report. Only ContentLength framing announces one; chunked and
        // close-delimited bodies leave it empty.
        std::optional<std::uint64_t> declared;
    };
    const Case cases[] = {{Framing::ContentLength, 200, 100'000},
                          {Framing::Chunked, 200, std::nullopt},
                          {Framing::CloseDelimited, 200, std::nullopt},
                          {Framing::ContentLength, 404, 100'000},
                          {Framing::Chunked, 503, std::nullopt}};
    auto client = make_client();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "framing " << int(c.framing) << " status " << c.status);
        // A new server for each case lets the same path carry a different script.
        HttpServer server;
        // 100,000 bytes cut into pieces of 7,000 are 14 full pieces and a last one of 2,000. They
        // may arrive joined or split, so the test asks for more than one piece, not for 15.
        server.on("/f", ScriptedResponse{.status = c.status, .body = body, .framing = c.framing, .piece_size = 7000});
        int pieces = 0;
        std::string received;
        auto head =
            client.send({.url = server.url("/f")}, {.on_head = {}, .on_body = [&](std::string_view piece) -> Status {
                                                        ++pieces;
                                                        received.append(piece);
                                                        return {};
                                                    }});
        ASSERT_TRUE(head) << head.error().message;
        EXPECT_EQ(head->status, c.status);
        // A 404 or 503 is still an answer: the result holds a head, and success() is what sets it
        // apart from a 200.
        EXPECT_EQ(head->success(), c.status == 200);
        EXPECT_EQ(head->content_length, c.declared);
        EXPECT_EQ(received, body);
        EXPECT_GT(pieces, 1);  // streamed, not handed over in one block
    }
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAskedAndOnlyToHttp) {
    HttpServer server;
    server.on("/old", ScriptedResponse{.status = 302, .headers = {{"Location", "/new"}}, .body = "moved"});
    server.on("/new", ScriptedResponse{.body = "final"});
    server.on("/to-file", ScriptedResponse{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}});

    // Without follow_redirects the 302 is itself the answer, with its Location header and body
    // intact.
    auto plain = make_client().fetch({.url = server.url("/old")});
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->head.status, 302);
    EXPECT_EQ(plain->head.header("Location"), "/new");
    EXPECT_EQ(plain->body, "moved");

    auto following = make_client({.follow_redirects = true});
    auto followed = following.fetch({.url = server.url("/old")});
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->head.status, 200);
    EXPECT_EQ(followed->body, "final");

    // This client has just followed a redirect, so the refusal here is due to the file: target and
    // not to redirects being switched off.
    auto refused = following.fetch({.url = server.url("/to-file")});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::NoResponse);
}

TEST(HttpClient, RefusesOtherSchemesAndUnsafeHeaders) {
    HttpServer server;
    server.on("/", ScriptedResponse{.body = "hello"});
    struct Case {
        HttpClientOptions options;
        HttpRequest request;
    };
    // The first three cases fail on the scheme, the last of them only because https_only is set.
    // The others carry a line break in a header value, which would start a second header on the
    // wire, a space in a header name, and a space in the method.
    const Case cases[] = {
        {{}, {.url = "file:///etc/hostname"}},
        {{}, {.url = "ftp://127.0.0.1/x"}},
        {{.https_only = true}, {.url = server.url("/")}},
        {{}, {.url = server.url("/"), .headers = {{"X-Note", "a\r\nX-Forged: 1"}}}},
        {{}, {.url = server.url("/"), .headers = {{"Bad Name", "v"}}}},
        {{}, {.method = "GET /x", .url = server.url("/")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.url);
        auto response = make_client(c.options).fetch(c.request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpErrorKind::NoResponse);
    }
    // Four of the six cases point at this running server. That it saw no request shows the refusal
    // comes before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, EnforcesTheBodyCapWhileStreaming) {
    HttpServer server;
    // Chunked framing announces no length, so the client can apply the cap only by counting bytes
    // as they arrive.
    server.on("/big", ScriptedResponse{.body = std::string(50'000, 'b'),
                                       .framing = Framing::Chunked,
                                       .piece_size = 10'000,
                                       .delay_between_pieces = 5ms});
    auto client = make_client();

    // The cap is inclusive: 50,000 bytes pass at a limit of 50,000, and the same body fails below
    // at 49,999.
    auto exact = client.fetch({.url = server.url("/big"), .max_body_bytes = 50'000});
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 50'000u);

    std::uint64_t handed_on = 0;
    auto over = client.send({.url = server.url("/big"), .max_body_bytes = 49'999},
                            {.on_head = {}, .on_body = [&](std::string_view piece) -> Status {
                                 handed_on += piece.size();
                                 return {};
                             }});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpErrorKind::TooLarge);
    EXPECT_EQ(over.error().message, "the response body exceeds 49999 bytes");
    // Pieces handed on before the cap was reached stay delivered, but their sum must not pass it.
    // If they arrive as cut, four make 40,000 and the fifth would bring the total to 50,000, one
    // byte too many.
    EXPECT_LE(handed_on, 49'999u);
}

TEST(HttpClient, ReportsStallsTimeOutsAndBrokenConnectionsByKind) {
    HttpServer server;
    // Goes quiet after 10,000 of 30,000 bytes, when the client already has the head and part of
    // the body.
    server.on("/stall-body", ScriptedResponse{.body = std::string(30'000, 's'), .stall_after = 10'000});
    // Holds back the head for 5 s, far longer than the 300 ms limits used with this path.
    server.on("/stall-head", ScriptedResponse{.body = "late", .delay_before_head = 5s});
    // A piece every 50 ms for 3 s: far inside the stall limit below even when the server's
    // thread waits its turn on a busy machine.
    server.on("/slow",
              ScriptedResponse{.body = std::string(60'000, 'w'), .piece_size = 1000, .delay_between_pieces = 50ms});
    // Declares 1,000 bytes for a body of 9, so the transfer cannot complete as announced.
    server.on("/short", ScriptedResponse{.body = "only this", .declared_length = 1000});

    struct Case {
        const char* path;
        HttpClientOptions options;
        HttpErrorKind kind;
    };
    // The kind depends on which limit runs out and how far the answer got. /stall-head gives
    // Stalled under a stall limit, but NoResponse when the total limit ends it before any head.
    // /slow has sent its head and some of its body by 1.5 s, hence BodyFailed.
    const Case cases[] = {
        {"/stall-body", {.stall_timeout = 300ms}, HttpErrorKind::Stalled},
        {"/stall-head", {.stall_timeout = 300ms}, HttpErrorKind::Stalled},
        // Pieces keep coming, so only the total limit ends this one.
        {"/slow", {.total_timeout = 1500ms, .stall_timeout = 1s}, HttpErrorKind::BodyFailed},
        {"/stall-head", {.total_timeout = 300ms}, HttpErrorKind::NoResponse},
        {"/short", {}, HttpErrorKind::BodyFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto client = make_client(c.options);
        auto started = std::chrono::steady_clock::now();
        auto response = client.fetch({.url = server.url(c.path)});
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, c.kind) << response.error().message;
        // The longest limit among the cases is 1.5 s. A client that sat out the 5 s head delay or
        // the whole 3 s body would miss this bound.
        EXPECT_LT(took, 3s);
        if (c.kind == HttpErrorKind::Stalled) {
            EXPECT_EQ(response.error().message, "the transfer stalled: no data for 300 ms");
        }
    }

    // Nobody listens on a port that a closed server just released.
    std::string dead_url;
    {
        HttpServer closed;
        dead_url = closed.url("/");
    }
    auto refused = make_client().fetch({.url = dead_url});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::NoResponse);
    EXPECT_FALSE(refused.error().message.empty());
}

TEST(HttpClient, CallbackErrorsStopTheTransferUnchanged) {
    HttpServer server;
    server.on("/file",
              ScriptedResponse{.body = std::string(40'000, 'f'), .piece_size = 10'000, .delay_between_pieces = 5ms});
    auto client = make_client();

    bool body_seen = false;
    auto at_head = client.send({.url = server.url("/file")},
                               {.on_head = [](const HttpResponseHead& head) -> Status {
                                    // The length comes from the head passed in, so "refused at
                                    // 40000" shows both that the head was filled in before the
                                    // callback ran and that the callback's message reaches the
                                    // caller unaltered.
                                    return fail("refused at " + std::to_string(*head.content_length));
                                },
                                .on_body = [&](std::string_view) -> Status {
                                    body_seen = true;
                                    return {};
                                }});
    ASSERT_FALSE(at_head);
    EXPECT_EQ(at_head.error().kind, HttpErrorKind::Aborted);
    EXPECT_EQ(at_head.error().message, "refused at 40000");
    // An error from on_head ends the transfer before on_body gets a single piece.
    EXPECT_FALSE(body_seen);

    auto in_body = client.send({.url = server.url("/file")}, {.on_head = {}, .on_body = [](std::string_view) -> Status {
                                                                  // An exception must not unwind through libcurl's C
                                                                  // frames. The client turns it into an Aborted error
                                                                  // and keeps its text behind "internal error: ",
                                                                  // unlike guarded_result, which drops the text.
                                                                  throw std::runtime_error("disk on fire");
                                                              }});
    ASSERT_FALSE(in_body);
    EXPECT_EQ(in_body.error().kind, HttpErrorKind::Aborted);
    EXPECT_EQ(in_body.error().message, "internal error: disk on fire");
}

TEST(HttpClient, AStopEndsTheTransferAtOnceFromAnotherThread) {
    testing::HttpServer server;
    // Neither the 30 s delay nor the client's 60 s total limit can end this request within the 5 s
    // checked at the end, so only the stop can.
    server.on("/held", {.status = 204, .delay_before_head = 30s});
    auto client = make_client({.total_timeout = 60s});

    std::stop_source before;
    // The stop is requested before the fetch begins, so the request must fail without reaching the
    // server.
    before.request_stop();
    auto not_sent = client.fetch({.url = server.url("/held"), .stop = before.get_token()});
    ASSERT_FALSE(not_sent);
    EXPECT_EQ(not_sent.error().kind, HttpErrorKind::Aborted);
    EXPECT_TRUE(server.requests().empty());

    std::stop_source stop;
    const auto began = std::chrono::steady_clock::now();
    // Waits until the server has the request, so that the stop hits a transfer in progress and
    // does not repeat the case above. The check is an EXPECT: even if the wait fails, the stop is
    // still requested and the fetch does not sit out its delay.
    std::thread stopper([&] {
        EXPECT_TRUE(testing::poll_until([&] { return !server.requests().empty(); }, 10s,
                                        [] { return "no request reached the server"; }));
        stop.request_stop();
    });
    auto held = client.fetch({.url = server.url("/held"), .stop = stop.get_token()});
    // Joined before the first ASSERT, which returns from the test when it fails; destroying a
    // thread that is still joinable calls std::terminate.
    stopper.join();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind, HttpErrorKind::Aborted);
    EXPECT_EQ(held.error().message, "the request was stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

TEST(HttpClient, LoopbackBypassesConfiguredProxies) {
    HttpServer server;
    server.on("/", ScriptedResponse{.body = "direct"});
    // A proxy address where nothing listens: any use of it would fail the request.
    ScopedEnv http_proxy("http_proxy", "http://127.0.0.2:9");
    ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.2:9");
    // The exception list names a different host, so the bypass has to come from the client and not
    // from the environment. All three variables are set before the client is made, so it does not
    // matter whether it reads them at creation or for each request.
    ScopedEnv no_proxy("no_proxy", "intranet.example");
    auto client = make_client();
    for (std::string url : {server.url("/"), "http://localhost:" + std::to_string(server.port()) + "/"}) {
        SCOPED_TRACE(url);
        auto response = client.fetch({.url = url});
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "direct");
    }
}

// TLS against `openssl s_server` with a certificate of a private root.
class TlsServer {
public:
    // Makes the certificates, starts the server, then waits up to 5 s for its port. A failing step
    // leaves m_ok false, so callers check ok() before they use url() or root_pem().
    explicit TlsServer(const std::filesystem::path& dir) {
        // The value is 0 only when the shell ran and the command succeeded, so a missing openssl
        // counts as failure.
        auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
        const auto d = dir.string();
        // The steps build on each other and stop at the first failure: a self-signed root, a
        // request for the server's key, then a certificate signed by the root. The client connects
        // by IP address, so the certificate needs an IP entry in subjectAltName, supplied through
        // the extension file. With -nodes the keys are unencrypted and openssl does not ask for a
        // passphrase.
        m_ok = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=root"
                   " -keyout " +
                   d + "/root.key -out " + d + "/root.pem") &&
               run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
                   " -keyout " +
                   d + "/server.key -out " + d + "/server.csr") &&
               run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + d + "/ext && openssl x509 -req -days 2 -in " + d +
                   "/server.csr -CA " + d + "/root.pem -CAkey " + d + "/root.key -CAcreateserial -extfile " + d +
                   "/ext -out " + d + "/server.pem");
        if (!m_ok) return;
        std::ifstream in(dir / "root.pem");
        m_root_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

        // Its output goes to a file: it prints "ACCEPT 127.0.0.1:<port>" once it listens.
        const std::string log = d + "/server.log", cert = d + "/server.pem", key = d + "/server.key";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only descriptor 1 is redirected; the child's error output still goes where that of the
        // test goes.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Port 0 lets the system choose a free port, which is why the log must be read to learn
        // it. With -www the server answers a GET with a status page, the source of the 200 in the
        // test. The list must end in a null pointer.
        const char* argv[] = {"openssl",    "s_server", "-accept",   "127.0.0.1:0", "-cert",
                              cert.c_str(), "-key",     key.c_str(), "-www",        nullptr};
        // The result is an error number, 0 on success. The cast only meets the C signature, as the
        // call does not modify the strings.
        m_ok = posix_spawnp(&m_pid, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!m_ok) return;
        static const std::regex accept_line(R"(ACCEPT 127\.0\.0\.1:(\d+))");
        m_ok = static_cast<bool>(quorla::testing::poll_until(
            [&] {
                // Opened afresh on each poll, so that every attempt searches all that the child
                // has written so far.
                std::ifstream in(log);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::smatch match;
                if (!std::regex_search(text, match, accept_line)) return false;
                m_port = std::stoi(match[1]);
                return true;
            },
            5s));
    }
    // m_pid stays -1 when setup fails before the spawn, and kill with -1 would signal every
    // process this user may signal, hence the test. waitpid collects the child so that no zombie
    // remains.
    ~TlsServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
    const std::string& root_pem() const { return m_root_pem; }

private:
    bool m_ok = false;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_root_pem;
};

TEST(HttpClient, VerifiesTlsAndTrustsAnExtraRootOnlyWhenGiven) {
    testing::TempDir dir;
    // Declared after dir and therefore destroyed first, so the child has ended before its
    // directory object goes.
    TlsServer server(dir.path());
    if (!server.ok()) GTEST_SKIP() << "the openssl command is not available";

    // The same server is asked twice: failure without the root and success with it show that the
    // extra root makes the difference.
    auto untrusted = make_client({.total_timeout = 10s}).fetch({.url = server.url()});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, HttpErrorKind::NoResponse);

    auto trusted =
        make_client({.total_timeout = 10s, .extra_root_ca_pem = server.root_pem()}).fetch({.url = server.url()});
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->head.status, 200);

    // A bad root is reported at creation and not at the first request.
    auto garbage = HttpClient::create({.extra_root_ca_pem = "not a certificate"});
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error(), "the extra root certificate is not a PEM certificate");
}

}  // namespace
}  // namespace quorla
