/*
 * Checks for a newer release against a local HTTP server with scripted answers. A check fetches a
 * JSON manifest, compares its version with the current one, and resolves and vets the download
 * link; the accepted address is kept in an UpdateDownload. Opening a download succeeds only for
 * that exact address, so a check has to come first and a later check can take the permission away.
 * Failures fall into fixed sentences: a bad service location, a failed fetch, unusable release
 * information, no matching check, and a browser that did not open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/updates.h"
#include "support/http_server.h"

namespace quorla::app::updates {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::HttpServer;
using testing::ScriptedResponse;

constexpr std::string_view kManifestPath = "/v1/updates/latest.json";
// The answers the user reads, written out.
constexpr std::string_view kNotConfiguredText = "The update service is not configured correctly.";
constexpr std::string_view kCheckFailedText = "Couldn’t check for updates. Try again in a moment.";
constexpr std::string_view kInvalidReleaseText = "The update service returned invalid release information.";
constexpr std::string_view kCheckAgainText = "Check for updates again before opening the download.";
constexpr std::string_view kOpenFailedText = "Couldn’t open the update download in your browser.";

std::string manifest(std::string_view version, std::string_view link) {
    return Json{{"version", version}, {"download_url", link}}.dump();
}

ScriptedResponse json_answer(std::string body) {
    return {.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

// `{port}` in a text stands for the test server's port.
std::string with_port(std::string text, const HttpServer& server) {
    // 6 is the length of `{port}`. The loop replaces the placeholders one at a time until find
    // gives npos, and it ends because a port number holds only digits.
    for (std::size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(server.port()));
    return text;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // Scripts the manifest answer afresh and then checks. Repeated calls share m_download, so in
    // the loops a case starts with whatever the one before it left there.
    Result<Json> check(ScriptedResponse answer, std::string current = "0.1.3") {
        m_server.on(std::string(kManifestPath), std::move(answer));
        return check_for_updates(m_download, config(std::move(current)));
    }
    UpdateCheckConfig config(std::string current = "0.1.3") {
        return {.manifest_url = m_server.url(kManifestPath), .current_version = std::move(current), .timeout = 2s};
    }
    Status open(std::string_view url) {
        return open_update_download(m_download, url, [this](std::string_view u) -> Status {
            // Recorded before the failure is returned, so m_opened counts attempts and not
            // successes. It copies the text, since the string_view may not outlive the call.
            m_opened.emplace_back(u);
            if (m_opener_fails) return fail("no browser");
            return {};
        });
    }

    HttpServer m_server;
    UpdateDownload m_download;
    std::vector<std::string> m_opened;
    bool m_opener_fails = false;
};

TEST_F(UpdateCheckTest, AnswersEachManifestAsTheRulesSay) {
    struct Case {
        const char* name;
        const char* current;
        std::string version;
        std::string link;  // `{port}` is the server's port
        // Empty: up to date. Starting with "http": available at that address. Else the error.
        std::string want;
    };
    const std::string origin = "http://127.0.0.1:{port}";
    const std::string invalid(kInvalidReleaseText);
    // A relative link resolves against the manifest's directory, so "downloads/latest.dmg" lands
    // under /v1/updates/. In "/a/./b/../c d" the "." goes, ".." cancels "b", and the space becomes
    // %20, giving /a/c%20d. A pre-release is offered only to a current version that is itself one:
    // 0.2.0-beta.1 gets beta.2, while 0.1.3 does not get 0.1.4-beta.1. The link must keep the
    // manifest's scheme, host and port.
    const std::vector<Case> cases = {
        {"newer, relative link", "0.1.3", "0.1.4", "downloads/latest.dmg", origin + "/v1/updates/downloads/latest.dmg"},
        {"newer, absolute same origin", "0.1.3", "1.0.0", origin + "/dl/quorla.tar.gz", origin + "/dl/quorla.tar.gz"},
        {"newer, link normalized", "0.1.3", "0.2.0", "/a/./b/../c d", origin + "/a/c%20d"},
        {"equal", "0.1.3", "0.1.3", "/dl", ""},
        {"equal but for build metadata", "0.1.3", "0.1.3+build.9", "/dl", ""},
        {"older", "0.1.3", "0.1.2", "/dl", ""},
        {"stable never offered a pre-release", "0.1.3", "0.1.4-beta.1", "/dl", ""},
        {"pre-release offered a newer pre-release", "0.2.0-beta.1", "0.2.0-beta.2", "/dl", origin + "/dl"},
        {"pre-release offered its release", "0.2.0-beta.1", "0.2.0", "/dl", origin + "/dl"},
        {"version with a prefix", "0.1.3", "v0.1.4", "/dl", invalid},
        {"version with two parts", "0.1.3", "0.1", "/dl", invalid},
        {"another host", "0.1.3", "0.1.4", "http://127.0.0.2:{port}/dl", invalid},
        {"another port", "0.1.3", "0.1.4", "http://127.0.0.1:1/dl", invalid},
        {"another scheme", "0.1.3", "0.1.4", "https://127.0.0.1:{port}/dl", invalid},
        {"scheme-relative to another host", "0.1.3", "0.1.4", "//example.com/dl", invalid},
        {"http to a named host", "0.1.3", "0.1.4", "http://localhost:{port}/dl", invalid},
        {"query", "0.1.3", "0.1.4", "/dl?x=1", invalid},
        {"empty query", "0.1.3", "0.1.4", "/dl?", invalid},
        {"fragment", "0.1.3", "0.1.4", "/dl#top", invalid},
        {"user information", "0.1.3", "0.1.4", "http://me@127.0.0.1:{port}/dl", invalid},
        {"the manifest itself", "0.1.3", "0.1.4", "latest.json", invalid},
        {"blank link", "0.1.3", "0.1.4", "  ", invalid},
        {"javascript link", "0.1.3", "0.1.4", "javascript:alert(1)", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = check(json_answer(manifest(c.version, with_port(c.link, m_server))), c.current);
        // The expected text chooses the branch. The one error sentence used here begins with
        // "The", so it cannot be taken for an address.
        std::string want = with_port(c.want, m_server);
        if (want.empty()) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, (Json{{"status", "up_to_date"}, {"current_version", c.current}}));
            EXPECT_FALSE(open(want));
        } else if (want.starts_with("http")) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, (Json{{"status", "update_available"},
                                     {"current_version", c.current},
                                     {"available_version", c.version},
                                     {"download_url", want}}));
            EXPECT_TRUE(open(want));
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), want);
        }
    }
}

TEST_F(UpdateCheckTest, RefusesBodiesThatAreNotOneReleaseObject) {
    // The bodies are wrong in different ways, among them a version that is a number and a second
    // value after the object. All come with status 200, so the answer blames the release
    // information and not the connection.
    const std::vector<std::string> bodies = {
        "",
        "[]",
        R"({"version":"0.1.4"})",
        R"({"download_url":"/dl"})",
        R"({"version":4,"download_url":"/dl"})",
        manifest("0.1.4", "/dl") + " {}",
        "not json",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        auto answer = check(json_answer(body));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kInvalidReleaseText);
    }
    // Other keys and surrounding white space are fine.
    auto answer =
        check(json_answer("\n " + Json{{"version", "0.1.4"}, {"download_url", "/dl"}, {"notes", "x"}}.dump() + " \n"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"], "update_available");
}

TEST_F(UpdateCheckTest, CapsTheBodyAtSixteenKibibytes) {
    std::string base = manifest("0.1.4", "/dl");
    // JSON allows white space after the value, so padding with spaces reaches the cap without
    // making the manifest invalid, and size alone decides the result.
    std::string exact = base + std::string(kMaxManifestBytes - base.size(), ' ');
    struct Case {
        const char* name;
        ScriptedResponse answer;
        bool accepted;
    };
    // The cap applies both to the length announced and to the bytes received. A chunked or
    // close-delimited answer announces no length, so its bytes must be counted as they arrive; the
    // last case has a short valid body and is refused for its declared length alone.
    const std::vector<Case> cases = {
        {"exactly the cap", json_answer(exact), true},
        {"exactly the cap, chunked", {.body = exact, .framing = Framing::Chunked, .piece_size = 1000}, true},
        {"one byte more", json_answer(exact + " "), false},
        {"one byte more, no declared length", {.body = exact + " ", .framing = Framing::CloseDelimited}, false},
        {"declared length over the cap", {.body = base, .declared_length = kMaxManifestBytes + 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = check(c.answer);
        if (c.accepted) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ((*answer)["status"], "update_available");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), kInvalidReleaseText);
        }
    }
}

TEST_F(UpdateCheckTest, NetworkAndStatusProblemsAskToTryAgain) {
    // The server error and the slow answer carry a valid newer manifest, so only the status or the
    // delay can make them fail. The delay of 2500 ms outlasts the fixture's two-second timeout.
    const std::vector<std::pair<const char*, ScriptedResponse>> cases = {
        {"redirect", {.status = 302, .headers = {{"Location", "/v1/updates/other.json"}}}},
        {"server error", {.status = 500, .body = manifest("0.1.4", "/dl")}},
        {"too slow", {.body = manifest("0.1.4", "/dl"), .delay_before_head = 2500ms}},
    };
    // Gives the redirect a target that would pass, so following it would turn the expected failure
    // into a success.
    m_server.on("/v1/updates/other.json", json_answer(manifest("0.1.4", "/dl")));
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        auto answer = check(response);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kCheckFailedText);
    }
    // The redirect was not followed.
    for (const auto& request : m_server.requests()) EXPECT_EQ(request.path(), kManifestPath);
}

TEST_F(UpdateCheckTest, SendsAGetAskingForJson) {
    ASSERT_TRUE(check(json_answer(manifest("0.1.3", "/dl"))));
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdateCheckTest, RefusesAnUnusableServiceLocation) {
    // The localhost address uses the live port, and the last two point at the test server itself,
    // where only the query or the fragment rules them out.
    const std::vector<std::string> locations = {
        "",
        "not a url",
        "ftp://127.0.0.1/latest.json",
        "http://localhost:" + std::to_string(m_server.port()) + "/latest.json",
        "http://example.com/latest.json",
        m_server.url("/latest.json?x"),
        m_server.url("/latest.json#x"),
    };
    for (const auto& location : locations) {
        SCOPED_TRACE(location);
        auto answer = check_for_updates(m_download, {.manifest_url = location});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kNotConfiguredText);
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(UpdateCheckTest, OpensOnlyTheAddressTheLatestCheckAccepted) {
    EXPECT_EQ(open("http://127.0.0.1/dl").error(), kCheckAgainText);  // before any check

    auto found = check(json_answer(manifest("0.1.4", "/dl")));
    ASSERT_TRUE(found) << found.error();
    std::string url = (*found)["download_url"];
    // The address has to match exactly; one added slash is enough to refuse it.
    EXPECT_EQ(open(url + "/").error(), kCheckAgainText);
    EXPECT_TRUE(open(url));
    EXPECT_TRUE(open(url));  // stays available
    m_opener_fails = true;
    EXPECT_EQ(open(url).error(), kOpenFailedText);
    // Two successes and the failed browser make three attempts. The refused addresses never
    // reached the opener.
    EXPECT_EQ(m_opened, (std::vector<std::string>{url, url, url}));

    // A later check forgets it, whether it fails or finds nothing new.
    ASSERT_FALSE(check({.status = 503}));
    EXPECT_EQ(open(url).error(), kCheckAgainText);
    // Finds the update again first, so that the refusal below comes from the 0.1.3 answer and not
    // from the 503.
    ASSERT_TRUE(check(json_answer(manifest("0.1.4", "/dl"))));
    ASSERT_TRUE(check(json_answer(manifest("0.1.3", "/dl"))));
    EXPECT_EQ(open(url).error(), kCheckAgainText);
}

TEST(UpdateRules, LoopbackMeansALoopbackIpAddress) {
    struct Case {
        const char* host;
        bool loopback;
    };
    constexpr Case kCases[] = {{"127.0.0.1", true}, {"127.255.1.2", true}, {"[::1]", true},
                               {"::1", true},       {"localhost", false},  {"128.0.0.1", false},
                               {"[::2]", false},    {"", false},           {"::ffff:127.0.0.1", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_loopback(c.host), c.loopback);
    }
}

}  // namespace
}  // namespace quorla::app::updates
