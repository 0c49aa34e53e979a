// Plain http never leaves this computer: a loopback host name, connected to a loopback address,
// and never through a proxy.
#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/http_client.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace quorla {
namespace {

using testing::HttpServer;
using testing::ScriptedResponse;

// Expected for a host that is not a loopback name and also for "localhost" when the connection
// leads to another address.
constexpr const char* kRefused = "plain http is only allowed to this computer";

HttpClient make_client(HttpClientOptions options = {}) {
    auto client = HttpClient::create(std::move(options));
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
}

using quorla::testing::ScopedEnv;

// An IPv4 address of this computer outside 127.0.0.0/8, when it has one.
std::optional<std::string> outside_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    // getifaddrs allocates the list; this owner frees it on every return below while the loop
    // walks the raw pointers.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is checked before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return std::string(text);
    }
    return std::nullopt;
}

TEST(HttpLoopback, PlainHttpGoesOnlyToThisComputer) {
    HttpServer loopback;
    loopback.on("/", ScriptedResponse{.body = "here"});
    const std::string port = std::to_string(loopback.port());
    struct Case {
        const char* name;
        std::string url;
        // Entries read host:port:address and fix what a name resolves to, so no case depends on a
        // resolver knowing the name.
        std::vector<std::string> pinned;
        bool reaches;
    };
    const Case cases[] = {
        {"127.0.0.1", loopback.url("/"), {}, true},
        {"localhost", "http://localhost:" + port + "/", {}, true},
        {"localhost pinned to 127.0.0.1", "http://localhost:" + port + "/", {"localhost:" + port + ":127.0.0.1"}, true},
        // A name that is not a loopback name may be proxied or resolved anywhere: refused even
        // when it lands on this computer.
        {"other name pinned to 127.0.0.1",
         "http://provider.test:" + port + "/",
         {"provider.test:" + port + ":127.0.0.1"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = make_client({.pinned_addresses = c.pinned}).fetch({.url = c.url});
        if (c.reaches) {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, "here");
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().kind, HttpErrorKind::NoResponse);
            EXPECT_EQ(response.error().message, kRefused);
        }
    }
    // Three of the four cases are meant to arrive; a fourth request would mean that the refused
    // one was sent after all.
    EXPECT_EQ(loopback.requests().size(), 3u);

    auto address = outside_address();
    // The loopback half has already run by now, so a skip here gives up only the cases that need a
    // second address.
    if (!address) GTEST_SKIP() << "this computer has no IPv4 address outside the loopback network";
    HttpServer outside(*address);
    outside.on("/", ScriptedResponse{.body = "outside"});
    const std::string outside_port = std::to_string(outside.port());
    // Directly, and under the name "localhost" resolved elsewhere (as a resolver other than
    // libcurl's own might): the connection is made, but nothing is sent on it.
    for (const auto& [url, pinned] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {outside.url("/"), {}},
             {"http://localhost:" + outside_port + "/", {"localhost:" + outside_port + ":" + *address}}}) {
        SCOPED_TRACE(url);
        auto response = make_client({.pinned_addresses = pinned}).fetch({.method = "POST", .url = url, .body = "key"});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, HttpErrorKind::NoResponse);
        EXPECT_EQ(response.error().message, kRefused);
    }
    // The server was listening on that address, so an empty list shows that neither the request
    // line nor the body "key" went out.
    EXPECT_TRUE(outside.requests().empty());
}

TEST(HttpLoopback, ProxiesSeeNothingOfLoopbackTraffic) {
    HttpServer server;
    server.on("/", ScriptedResponse{.body = "direct"});
    // A working server plays the proxy, so traffic sent to it would be recorded and answered with
    // "proxied".
    HttpServer proxy;
    proxy.on("/", ScriptedResponse{.body = "proxied"});
    // Lower case matters for this one, since libcurl ignores HTTP_PROXY in capitals.
    ScopedEnv http_proxy("http_proxy", proxy.url(""));
    ScopedEnv https_proxy("HTTPS_PROXY", proxy.url(""));
    ScopedEnv all_proxy("ALL_PROXY", proxy.url(""));
    ScopedEnv no_proxy("no_proxy", "intranet.example");
    auto client = make_client();
    const std::string port = std::to_string(server.port());
    for (std::string url : {server.url("/"), "http://localhost:" + port + "/", "http://[::1]:" + port + "/"}) {
        SCOPED_TRACE(url);
        auto response = client.fetch({.method = "POST", .url = url, .body = "secret"});
        if (url.find("[::1]") != std::string::npos) {
            // The server listens on IPv4 only; all that matters is that the proxy saw nothing.
            continue;
        }
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->body, "direct");
    }
    // Covers the IPv6 URL too, whose response is not looked at above.
    EXPECT_TRUE(proxy.requests().empty());
}

// Runs inside a private mount namespace whose /etc/hosts maps localhost to 192.0.2.7 (see the
// next test); skipped when run on its own.
TEST(HttpLoopback, LocalhostUnderAForeignHostsFile) {
    if (std::getenv("QUORLA_FOREIGN_HOSTS") == nullptr) GTEST_SKIP() << "runs inside the hosts-file namespace";
    addrinfo hints{};
    // Limits the results to IPv4, which is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    ASSERT_EQ(::getaddrinfo("localhost", nullptr, &hints, &found), 0);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    // Under an ordinary hosts file the rest would pass and prove nothing, so the foreign entry is
    // confirmed first.
    ASSERT_STREQ(text, "192.0.2.7") << "the hosts file of the namespace is not in effect";

    HttpServer server;
    server.on("/", ScriptedResponse{.body = "loopback"});
    auto response = make_client({.connect_timeout = std::chrono::milliseconds(500)})
                        .fetch({.url = "http://localhost:" + std::to_string(server.port()) + "/"});
    // Either libcurl resolved the name itself to loopback, or the client refused the address.
    if (response) {
        EXPECT_EQ(response->body, "loopback");
    } else {
        EXPECT_EQ(response.error().message, kRefused);
    }
}

// Gives the command's exit code, or -1 when the shell did not exit normally, for example when a
// signal ended it.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HttpLoopback, LocalhostReachesOnlyLoopbackWhateverTheHostsFileSays) {
    // The variable marks the inner run. This test and the one above skip on opposite sides of it,
    // so the inner copy never starts another.
    if (std::getenv("QUORLA_FOREIGN_HOSTS") != nullptr) GTEST_SKIP() << "already inside the namespace";
    // A trial run with a command that does nothing: it shows whether this user may create a mount
    // namespace at all.
    if (run("unshare -m --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "private mount namespaces are refused here (unshare -m failed)";
    testing::TempDir dir;
    // The temporary stream closes at the end of this statement, so the line is on file before the
    // mount uses it.
    std::ofstream(dir / "hosts") << "192.0.2.7 localhost\n";
    const std::string log = (dir / "log").string();
    // Starts this same program again, limited to the test above, with the hosts file mounted where
    // only that copy sees it. The single quotes keep $0 and $1 from the outer shell; sh fills them
    // with the hosts file and the program. The path names this process by number because
    // /proc/self would mean whichever process opens it. If the mount fails, && keeps the copy from
    // starting, and the status is not 0.
    const std::string command =
        "QUORLA_FOREIGN_HOSTS=1 unshare -m --propagation private sh -c 'mount --bind \"$0\" /etc/hosts && exec "
        "\"$1\" --gtest_filter=HttpLoopback.LocalhostUnderAForeignHostsFile' '" +
        (dir / "hosts").string() + "' /proc/" + std::to_string(::getpid()) + "/exe > '" + log + "' 2>&1";
    const int status = run(command);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << output;
    // A skipped test also exits with 0, so the summary line must confirm that one test really
    // passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace quorla
