// The uploader against collectors on 127.0.0.1: batches, answers that keep reports queued, a
// consent change during a request, and the local root certificate of an HTTPS collector.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "diagnostics/diagnostics_fixture.h"
#include "diagnostics/tls_collector.h"
#include "support/http_server.h"
#include "support/poll.h"
#include "support/scoped_env.h"

namespace quorla::diagnostics {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorla::testing::poll_until;

// Each test gets its own collector, so request counts start at zero. The back-off is cut to 300 ms
// to let a resend happen within a test.
class Upload : public DiagnosticsStore {
protected:
    std::shared_ptr<Diagnostics> open_for(const testing::HttpServer& server) {
        return open(server.url("/v1/diagnostics"), {.upload_backoff = 300ms});
    }
    std::size_t received() const { return collector.requests().size(); }

    testing::HttpServer collector;
};

// 40 reports make batches of 16, 16 and 8. The queue's ids are read before the uploader starts,
// while all 40 rows are still there, and later compared with the ids in the order they were sent.
TEST_F(Upload, ABacklogLeavesInBatchesOf16InQueueOrderAndTheQueueEndsEmpty) {
    collector.on("/v1/diagnostics", {.status = 204});
    auto diagnostics = open_for(collector);
    ASSERT_TRUE(diagnostics->set_consent(true));
    for (int i = 0; i < 40; ++i)
        diagnostics->enqueue(i % 2 ? DiagnosticsEvent::RecordingSaved : DiagnosticsEvent::LaunchReady);
    const auto queued = rows("SELECT id FROM pending ORDER BY rowid");
    ASSERT_EQ(queued.size(), 40u);
    ASSERT_TRUE(diagnostics->start_uploader());

    // Both conditions are needed: the collector has the third request before the uploader has its
    // answer and can delete those rows, so the count of requests alone would be met too early.
    ASSERT_TRUE(poll_until(
        [&] { return received() == 3 && rows("SELECT count(*) FROM pending") == std::vector<std::string>{"0"}; }, 10s))
        << received() << " requests, " << rows("SELECT count(*) FROM pending").at(0) << " reports pending";
    // Leaves time for a stray fourth request to show up before the count is taken for good.
    std::this_thread::sleep_for(50ms);
    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<std::string> sent;
    std::vector<std::size_t> sizes;
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        auto body = parse_json(request.body);
        ASSERT_TRUE(body) << request.body;
        // The body holds the reports and no other key.
        ASSERT_EQ(body->size(), 1u);
        sizes.push_back((*body)["reports"].size());
        for (const auto& report : (*body)["reports"]) {
            sent.push_back(report["id"].get<std::string>());
            // Comparing the whole text, not single fields, makes the test fail when a report gains
            // a field, so nothing more than these five values can leave unnoticed.
            EXPECT_EQ(to_compact_json(report), R"({"id":")" + report["id"].get<std::string>() +
                                                   R"(","build":"0.1.3","os":"12","arch":"x86_64","event":")" +
                                                   report["event"].get<std::string>() + R"("})");
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 16, 8}));
    EXPECT_EQ(sent, queued);
}

// Even a 200, a success in HTTP terms, does not count as delivery; 302 also shows that a redirect
// does not carry the reports to another address.
TEST_F(Upload, AnyAnswerBut204KeepsTheBatchAndResendsAfterTheBackOff) {
    for (int status : {200, 302}) {
        SCOPED_TRACE(status);
        // Servers and folder are new for each status, so counts and queue do not carry over from
        // the round before.
        testing::HttpServer server;
        testing::HttpServer elsewhere;
        elsewhere.on("/", {.status = 204});
        server.on("/v1/diagnostics", {.status = status, .headers = {{"Location", elsewhere.url("/")}}});
        testing::TempDir folder;
        auto diagnostics =
            Diagnostics::open(folder.path(), {.collector_url = server.url("/v1/diagnostics"), .upload_backoff = 300ms});
        ASSERT_TRUE(diagnostics->set_consent(true));
        diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
        ASSERT_TRUE(diagnostics->start_uploader());
        ASSERT_TRUE(poll_until([&] { return server.requests().size() >= 1; }, 10s)) << "no request";
        const auto first = Clock::now();
        ASSERT_TRUE(poll_until([&] { return server.requests().size() >= 2; }, 10s)) << "one request only";
        // The clock starts when the poll notices the first request, a little after it came in, so
        // the gap seen can fall short of the 300 ms back-off; 250 ms allows for that.
        EXPECT_GE(Clock::now() - first, 250ms);
        // The resend carries the same batch, byte for byte, and the report is still queued after
        // both answers.
        EXPECT_EQ(server.requests()[0].body, server.requests()[1].body);
        EXPECT_EQ(diagnostics->pending().value().size(), 1u);
        EXPECT_TRUE(elsewhere.requests().empty());  // the redirect is not followed
    }
}

// The first answer is held for 30 seconds, so each time limit below can be met only if turning
// consent off abandons the request instead of waiting for it.
TEST_F(Upload, TurningConsentOffDropsTheRequestInFlightAndNoneFollows) {
    // The collector holds its answer far longer than the test may take.
    collector.on("/v1/diagnostics", {.status = 204, .delay_before_head = 30s});
    auto diagnostics = open_for(collector);
    ASSERT_TRUE(diagnostics->set_consent(true));
    diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
    ASSERT_TRUE(diagnostics->start_uploader());
    ASSERT_TRUE(poll_until([&] { return received() == 1; }, 10s)) << received() << " requests";

    const auto off = Clock::now();
    ASSERT_TRUE(diagnostics->set_consent(false));
    // As long as the back-off, so a resend due after it would have a chance to appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(received(), 1u);

    // On again, a new report leaves at once: the held request no longer blocks the loop.
    collector.on("/v1/diagnostics", {.status = 204});
    ASSERT_TRUE(diagnostics->set_consent(true));
    diagnostics->enqueue(DiagnosticsEvent::LaunchReady);
    ASSERT_TRUE(poll_until([&] { return received() == 2; }, 2s)) << received() << " requests";
    EXPECT_LT(Clock::now() - off, 3s);
    EXPECT_NE(collector.requests()[1].body.find("launch_ready"), std::string::npos);
    // The first report was never answered with 204, yet it is missing here: turning consent off
    // also removed it from the queue, and turning it on again does not bring it back.
    EXPECT_EQ(collector.requests()[1].body.find("recording_saved"), std::string::npos);
    // Destroying the handle stops the uploader promptly too.
    const auto closing = Clock::now();
    diagnostics.reset();
    EXPECT_LT(Clock::now() - closing, 2s);
}

TEST_F(Upload, AReportQueuedWhileIdleLeavesAtOnce) {
    collector.on("/v1/diagnostics", {.status = 204});
    auto diagnostics = open_for(collector);
    ASSERT_TRUE(diagnostics->set_consent(true));
    ASSERT_TRUE(diagnostics->start_uploader());
    // Gives the uploader time to find the queue empty and go idle, so that the report below has to
    // wake it.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received(), 0u);
    const auto queued = Clock::now();
    diagnostics->enqueue(DiagnosticsEvent::TranscriptionSaved);
    ASSERT_TRUE(poll_until([&] { return received() == 1; }, 10s)) << received() << " requests";
    EXPECT_LT(Clock::now() - queued, 1s);
}

// The limit on the root file is tested on both sides, at 32,768 and 32,769 bytes. A file that is
// too large, missing or not PEM makes start_uploader() return false, and no request goes out
// without the root.
TEST_F(Upload, ALoopbackHttpsCollectorTrustsTheLocalRootWithinItsLimit) {
    TlsCollector tls;
    if (!tls.ok()) GTEST_SKIP() << "the openssl command is not available";
    const auto pem_of_size = [&](std::size_t size) {
        // Lines before the certificate are not part of it and pad the file to the size asked for.
        std::string text = tls.root_pem();
        std::string padding;
        // Each turn adds a line of up to 63 marks and a line break, and the last one is cut to
        // fit: with 10 bytes to go it adds 9 marks and the break. Padding thus ends in a line
        // break, and the certificate starts on a line of its own.
        while (padding.size() + text.size() < size)
            padding += std::string(std::min<std::size_t>(63, size - text.size() - padding.size() - 1), '#') + "\n";
        return padding + text;
    };
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: the variable names a missing file
        bool uploads;
    };
    // Checks the helper itself: a size off by one would move both cases to the same side of the
    // limit.
    ASSERT_EQ(pem_of_size(32'768).size(), 32'768u);
    ASSERT_EQ(pem_of_size(32'769).size(), 32'769u);
    const Case cases[] = {
        {"exactly 32,768 bytes", pem_of_size(32'768), true},
        {"32,769 bytes", pem_of_size(32'769), false},
        {"a missing file", std::nullopt, false},
        {"not PEM", std::string("just some text\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir folder;
        const auto ca = folder / "root.pem";
        if (c.file) std::ofstream(ca, std::ios::binary) << *c.file;
        // Set before the uploader starts and kept to the end of the round. For the missing file it
        // still names a path, one where nothing was written.
        testing::ScopedEnv env(kLocalCaVariable, ca.string());
        // One collector serves all the cases, so each round compares against the count it started
        // from.
        const std::size_t before = tls.requests();
        auto diagnostics = Diagnostics::open(folder.path(), {.collector_url = tls.url("/v1/diagnostics")});
        ASSERT_TRUE(diagnostics->set_consent(true));
        diagnostics->enqueue(DiagnosticsEvent::RecordingSaved);
        EXPECT_EQ(diagnostics->start_uploader(), c.uploads);
        if (c.uploads) {
            // The queue empties once the 204 is in, and the collector counts before it answers, so
            // the count read next is up to date.
            ASSERT_TRUE(poll_until([&] { return diagnostics->pending().value().empty(); }, 10s))
                << diagnostics->pending().value().size() << " reports pending, " << tls.requests() - before
                << " requests";
            EXPECT_EQ(tls.requests(), before + 1);
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(tls.requests(), before);
            EXPECT_EQ(diagnostics->pending().value().size(), 1u);  // reports still queue
        }
    }
}

}  // namespace
}  // namespace quorla::diagnostics
