// The relay's status request against a loopback relay speaking TLS with a root of the test's own.
#include <gtest/gtest.h>

#include "follow_ups/status_check.h"
#include "support/http_server.h"
#include "support/sanitizer.h"
#include "support/test_certificates.h"

namespace quorla::follow_ups {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::HttpServer;
using testing::ScriptedResponse;

// Forty filler characters after "tok_" make a 44-character token that RelayConnection::validate
// accepts, as SetUp asserts.
const std::string kToken = "tok_" + std::string(40, 'x');

class StatusCheck : public ::testing::Test {
protected:
    // The setup is here and not in a constructor because a failed ASSERT_ returns from the
    // function, and googletest then skips the test body, so no test runs with an unset connection.
    void SetUp() override {
        const auto& certificates = testing::test_certificates();
        ASSERT_TRUE(certificates) << certificates.error();
        relay = std::make_unique<HttpServer>(certificates->server);
        // The relay's certificate chains to the test's own root, so without extra_root_ca_pem each
        // check would end as unreachable, as the last test shows.
        options = {.total_timeout = testing::hang_guard(5s), .extra_root_ca_pem = certificates->root_pem};
        auto valid = RelayConnection::validate(relay->url("/"), kToken);
        ASSERT_TRUE(valid) << valid.error();
        connection = *valid;
    }
    // Scripts the relay's answer, makes the request and folds the result into one string, "ok" or
    // the error sentence, so that a table can compare both outcomes alike. The table test calls it
    // repeatedly on one relay, which relies on a new answer replacing the last one for the same
    // path.
    std::string check(ScriptedResponse answer) {
        relay->on("/v1/assistant-events/status", std::move(answer));
        auto verified = verify_subscription(connection, options);
        return verified ? "ok" : verified.error();
    }

    std::unique_ptr<HttpServer> relay;
    // Tests may change these before calling check(), which reads them anew for each request.
    ClientOptions options;
    RelayConnection connection;
};

TEST_F(StatusCheck, SendsOneBareGetWithTheBearerToken) {
    EXPECT_EQ(check({.status = 200, .body = R"({"subscribed":true})"}), "ok");
    auto requests = relay->requests();
    // Exactly one request: neither a retry nor a probe beforehand would pass.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/v1/assistant-events/status");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(requests[0].body, "");
    // nullopt means that the header is absent, which an empty value would not satisfy.
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
}

TEST_F(StatusCheck, ReadsEachAnswerAsItsSentence) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        const char* want;
    };
    const char* kSubscribe = "Subscribe a ChatGPT Work chat to Quorla events before turning on follow-ups.";
    const char* kInvalid = "The Work relay did not return a valid status.";
    const char* kRefused = "The Work relay did not accept the publish token.";
    const char* kUnverified = "Could not verify the Work relay subscription. Try again after setup.";
    // Rows differ from a good answer in one respect where they can. The 401 and 500 rows carry a
    // subscribed body to show that the status decides first. The oversized body is well-formed
    // JSON of 70,028 bytes, so its size is what gets it refused. The cut-short row sends 19
    // complete bytes but declares 400, so a body that parses is still not enough. The chunked row
    // splits those same 19 bytes into pieces of 3, which must be joined before parsing.
    const Case cases[] = {
        {"subscribed", {.status = 200, .body = R"({"subscribed":true})"}, "ok"},
        {"extra keys", {.status = 200, .body = R"({"chat":"c1","subscribed":true,"n":[1]})"}, "ok"},
        {"chunked",
         {.status = 200, .body = R"({"subscribed":true})", .framing = Framing::Chunked, .piece_size = 3},
         "ok"},
        {"not subscribed", {.status = 200, .body = R"({"subscribed":false})"}, kSubscribe},
        {"not subscribed, extra keys", {.status = 200, .body = R"({"subscribed":false,"why":"none"})"}, kSubscribe},
        {"empty body", {.status = 200, .body = ""}, kInvalid},
        {"repeated key", {.status = 200, .body = R"({"subscribed":true,"subscribed":true})"}, kInvalid},
        {"not a boolean", {.status = 200, .body = R"({"subscribed":"yes"})"}, kInvalid},
        {"array", {.status = 200, .body = "[true]"}, kInvalid},
        {"over the cap",
         {.status = 200, .body = R"({"subscribed":true,"pad":")" + std::string(70'000, 'p') + "\"}"},
         kInvalid},
        {"cut short", {.status = 200, .body = R"({"subscribed":true})", .declared_length = 400}, kInvalid},
        {"401", {.status = 401, .body = R"({"subscribed":true})"}, kRefused},
        {"403", {.status = 403}, kRefused},
        {"204", {.status = 204}, kUnverified},
        {"404", {.status = 404}, kUnverified},
        {"500", {.status = 500, .body = R"({"subscribed":true})"}, kUnverified},
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since the loop reports the same line for each of them.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.answer), c.want);
    }
}

TEST_F(StatusCheck, NeverFollowsARedirect) {
    const auto& certificates = testing::test_certificates();
    // This second relay uses the same trusted certificate and would answer "subscribed", so a
    // client that followed the redirect would return "ok" and fail the comparison below.
    HttpServer elsewhere(certificates->server);
    elsewhere.on("/v1/assistant-events/status", ScriptedResponse{.status = 200, .body = R"({"subscribed":true})"});
    EXPECT_EQ(check({.status = 302, .headers = {{"Location", elsewhere.url("/v1/assistant-events/status")}}}),
              "Could not verify the Work relay subscription. Try again after setup.");
    // The sentence alone would not show that the token stayed with the first relay; an empty
    // request list does.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(StatusCheck, NoReplyIsUnreachable) {
    const char* kUnreachable = "Could not reach the Work relay. Check its address and try again.";
    // A relay that holds the request is cut at the limit, not waited for.
    options.total_timeout = 300ms;
    // The limit is 300 ms and the relay holds its answer for 5 s. The 3 s bound leaves a slow
    // machine room and still fails a client that waited for the reply.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check({.status = 200, .body = R"({"subscribed":true})", .delay_before_head = 5s}), kUnreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    // A certificate of a root the client was not told to trust.
    options = {.total_timeout = testing::hang_guard(5s)};
    // The relay's answer is a good one and the time limit is generous again, so the missing root
    // is what makes this fail.
    EXPECT_EQ(check({.status = 200, .body = R"({"subscribed":true})"}), kUnreachable);

    // Nothing listening.
    auto closed = RelayConnection::validate("https://127.0.0.1:1", kToken);
    // validate succeeds although nothing listens on the port, so the failure can only show once
    // the request is made.
    ASSERT_TRUE(closed);
    EXPECT_EQ(verify_subscription(*closed, options).error(), kUnreachable);
}

}  // namespace
}  // namespace quorla::follow_ups
