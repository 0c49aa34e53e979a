// Delivery passes against the loopback relay over a real store. The store's "now" is SQLite's
// unixepoch(): waits are read as retry_after - unixepoch(), and moved by setting retry_after
// back instead of waiting.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/follow_up_delivery.h"
#include "app/follow_up_fixture.h"
#include "core/log.h"
#include "data/sqlite.h"
#include "data/summary_expectation.h"
#include "follow_ups/relay_client.h"
#include "platform/shell.h"
#include "support/scoped_env.h"

namespace quorla::testing {
namespace {

using namespace std::chrono_literals;
using Operation = platform::ScriptedSecretStore::Operation;

// The queued event of a meeting as the store keeps it.
struct EventRow {
    std::int64_t attempts = 0;
    // Zero or negative once the event is due, so a test that expects a wait also proves the event
    // was put off.
    std::int64_t wait_s = 0;  // retry_after - now
    std::string body;
};

// Starts each test with a connected relay, one queued event for "m1" and a client that trusts the
// test root. Tests script the relay's answer, run a pass by hand, then read the event row, the
// status word and the received requests to see what the pass did.
class FollowUpDelivery : public FollowUpTest {
protected:
    // The connection is saved before the event is queued. A fatal assertion here returns from
    // SetUp, and gtest then skips the test body.
    void SetUp() override {
        auto connected = connect(true);
        ASSERT_TRUE(connected) << connected.error();
        auto built = follow_ups::client(state().follow_up_options.client);
        ASSERT_TRUE(built) << built.error();
        relay_client = std::make_unique<HttpClient>(std::move(*built));
        queue("m1");
    }

    // A finished meeting with its first generated summary: the store queues its event.
    void queue(const std::string& id) {
        // Lets the helper serve a meeting that is already there as well as a new id. The id is
        // pasted into the SQL below, so it must hold no quote.
        if (!meeting_exists(id)) add_meeting(id);
        raw_sql("UPDATE sessions SET status='ready' WHERE id='" + id + "'");
        // A fatal failure returns from this helper but not from the calling test, which goes on to
        // its next line.
        ASSERT_TRUE(store().save_summary_with_items_version(
            data::AISummary{"sum-" + id, id, "## Summary\nShipped.", "gpt-test", "2026-03-02T11:00:00+00:00"}, {},
            data::SummaryExpectation::unchecked()));
    }
    Status pass() { return follow_ups::deliver_pending(harness.app, *relay_client); }
    // Reads through a second, read-only connection, so it sees what is committed in the file and
    // not the repository's own view. An empty result stands for a missing row and also for a store
    // that could not be opened or queried.
    std::optional<EventRow> event(const std::string& id) {
        auto db = data::sqlite::Database::open((state().data_dir / "velmo_quint.db").string(), SQLITE_OPEN_READONLY);
        if (!db) return std::nullopt;
        // A body that is still NULL reads as "", which is how a test can tell that no attempt has
        // frozen it yet. The columns are taken by position below, so their order matters.
        auto query = db->prepare(
            "SELECT attempts, retry_after - unixepoch(), COALESCE(body,'') FROM work_follow_up_events WHERE "
            "session_id=?1");
        if (!query) return std::nullopt;
        query->bind(1, std::string_view(id));
        auto row = query->step();
        if (!row || !*row) return std::nullopt;
        return EventRow{*query->column_int64(0), *query->column_int64(1), *query->column_text(2)};
    }
    // Moves every queued event, not just one meeting's, so a test with several events makes them
    // all due together.
    void make_due() { raw_sql("UPDATE work_follow_up_events SET retry_after = unixepoch()"); }
    // "null" covers both a status that was not recorded and a configuration that could not be
    // read.
    std::string last_status() {
        auto config = store().work_follow_up_config();
        return config && config->last_delivery_status ? *config->last_delivery_status : "null";
    }
    // Returns a copy of the relay's record so far, in its order. Requests with other methods are
    // left out, and the list grows over the whole test, so callers compare counts before and
    // after.
    std::vector<ReceivedRequest> posts() const {
        std::vector<ReceivedRequest> found;
        for (auto& request : relay->requests())
            if (request.method == "POST") found.push_back(request);
        return found;
    }

    std::unique_ptr<HttpClient> relay_client;
};

// Walks a table of replies, one fresh event and one pass each. Three outcomes keep or drop the
// event: "retrying" keeps it for 5 s, "connection_needed" keeps it for 300 s, and "delivered" or
// "failed" deletes it.
TEST_F(FollowUpDelivery, EachReplyGivesItsOutcome) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        const char* status;
        std::optional<int> wait_s;  // none: the event is deleted
    };
    // 25 bytes before the padding, 70,000 of padding and 2 after it make 70,027 bytes. The reply
    // still counts as delivered, unlike an empty 200 or one with a repeated key, which are
    // retried.
    const std::string large = R"({"delivered":true,"pad":")" + std::string(70'000, 'p') + "\"}";
    // The body decides for 200 and 409 alone. A 403 that says delivered is still a connection
    // problem, and a 201 that says so is still a failure. For 409, "no_subscription" keeps the
    // event, another error drops it, and an empty or ambiguous body is retried.
    const Case cases[] = {
        {"200 delivered", {.status = 200, .body = R"({"delivered":true,"id":"x"})"}, "delivered", std::nullopt},
        {"200 not delivered", {.status = 200, .body = R"({"delivered":false})"}, "retrying", 5},
        {"200 empty", {.status = 200, .body = ""}, "retrying", 5},
        {"200 repeated key", {.status = 200, .body = R"({"delivered":true,"delivered":true})"}, "retrying", 5},
        {"200 over the cap", {.status = 200, .body = large}, "delivered", std::nullopt},
        {"401", {.status = 401}, "connection_needed", 300},
        {"403", {.status = 403, .body = R"({"delivered":true})"}, "connection_needed", 300},
        {"408", {.status = 408}, "retrying", 5},
        {"429", {.status = 429}, "retrying", 5},
        {"409 no_subscription", {.status = 409, .body = R"({"error":"no_subscription"})"}, "connection_needed", 300},
        {"409 other error", {.status = 409, .body = R"({"error":"chat_archived"})"}, "failed", std::nullopt},
        {"409 empty", {.status = 409, .body = ""}, "retrying", 5},
        {"409 repeated key", {.status = 409, .body = R"({"error":"x","error":"no_subscription"})"}, "retrying", 5},
        {"500", {.status = 500}, "retrying", 5},
        {"503", {.status = 503}, "retrying", 5},
        {"201", {.status = 201, .body = R"({"delivered":true})"}, "failed", std::nullopt},
        {"202", {.status = 202}, "failed", std::nullopt},
        {"204", {.status = 204}, "failed", std::nullopt},
        {"302", {.status = 302, .headers = {{"Location", "/v1/assistant-events"}}}, "failed", std::nullopt},
        {"404", {.status = 404}, "failed", std::nullopt},
    };
    // Gives each case its own meeting, "case1" to "case20", so that its summary is the meeting's
    // first and queues an event.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the event from SetUp and those that earlier retry cases left behind, so the pass
        // has just this case's event to send.
        raw_sql("DELETE FROM work_follow_up_events");
        const std::string id = "case" + std::to_string(++n);
        queue(id);
        answer_deliveries(c.answer);
        const std::size_t before = posts().size();
        ASSERT_TRUE(pass());
        // One pass makes one attempt: a retry inside the same pass would show up here as a second
        // POST.
        EXPECT_EQ(posts().size(), before + 1);
        EXPECT_EQ(last_status(), c.status);
        auto row = event(id);
        // Fatal because the block below reads both values: after it, a row that exists also has an
        // expected wait.
        ASSERT_EQ(row.has_value(), c.wait_s.has_value());
        if (row) {
            // unixepoch() counts whole seconds, so the clock can tick between the pass and this
            // read: 5 may be seen as 4.
            EXPECT_NEAR(row->wait_s, *c.wait_s, 1);
            EXPECT_EQ(row->attempts, 1);
        }
    }

    // No reply at all: nothing listens where the stored connection points.
    raw_sql("DELETE FROM work_follow_up_events");
    // Queued while the connection is still good. The stored item is then overwritten under its own
    // account, with the same token and only the address changed, so the configuration still finds
    // it.
    queue("refused");
    (void)memory->write(kService, items().begin()->first,
                        R"({"base_url":"https://127.0.0.1:1/","token":")" + token('a') + "\"}");
    // A refused connection is an outcome to record, not an error of the pass, which therefore
    // still succeeds.
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_status(), "retrying");
    ASSERT_TRUE(event("refused"));
    EXPECT_NEAR(event("refused")->wait_s, 5, 1);
}

// The wait after attempt n is 5 s doubled n-1 times, up to 900 s. The eighth attempt gives 5 * 128
// = 640; the ninth would give 1280 and is held at 900, as is the tenth.
TEST_F(FollowUpDelivery, RetriesBackOffAndResendTheStoredBodyByteForByte) {
    answer_deliveries({.status = 503});
    const int want[] = {5, 10, 20, 40, 80, 160, 320, 640, 900, 900};
    for (int i = 0; i < static_cast<int>(std::size(want)); ++i) {
        SCOPED_TRACE(i);
        // The event is due as soon as it is queued, so the first round has no waiting phase to
        // check.
        if (i > 0) {
            // Not due yet: a pass sends nothing.
            ASSERT_TRUE(pass());
            EXPECT_EQ(posts().size(), static_cast<std::size_t>(i));
            make_due();
        }
        ASSERT_TRUE(pass());
        EXPECT_NEAR(event("m1")->wait_s, want[i], 1);
        EXPECT_EQ(event("m1")->attempts, i + 1);
    }
    // Read after the tenth attempt and compared with all ten requests, so a body rebuilt on any
    // retry would differ somewhere.
    const std::string body = event("m1")->body;
    ASSERT_FALSE(body.empty());
    auto sent = posts();
    ASSERT_EQ(sent.size(), std::size(want));
    for (const auto& request : sent) {
        EXPECT_EQ(request.target, "/v1/assistant-events");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token('a'));
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body, body);
    }
}

// The first attempt never reaches the relay (its certificate is not trusted), then the user
// edits what the follow-up would carry: the relay only ever sees the current text, under a new
// event, and the retries of that event stay byte for byte the same.
TEST_F(FollowUpDelivery, WhatChangedBeforeDeliveryIsSentAsItIsNowUnderANewEvent) {
    // An edit names the summary by its id and date. The second edit below therefore passes on what
    // the first one returned, not these values.
    auto summary = store().get_summary("m1");
    ASSERT_TRUE(summary && *summary);
    auto secret = store().edit_summary("m1", (*summary)->id, "SECRET merger codename BLUEBIRD", (*summary)->created_at);
    ASSERT_TRUE(secret) << secret.error();
    // Built without the test root, so the TLS handshake fails and no request gets through, while
    // the pass has already stored the body it meant to send.
    auto untrusting = follow_ups::client({.total_timeout = 5s});
    ASSERT_TRUE(untrusting) << untrusting.error();
    ASSERT_TRUE(follow_ups::deliver_pending(harness.app, *untrusting));
    const std::string frozen = event("m1")->body;
    ASSERT_NE(frozen.find("BLUEBIRD"), std::string::npos) << "the first attempt froze the text of its time";
    EXPECT_TRUE(posts().empty());

    // Both the text and the title change after the body was frozen, so the payload checks below
    // cover each of them.
    auto edited = store().edit_summary("m1", secret->id, "Strategy discussed", secret->created_at);
    ASSERT_TRUE(edited) << edited.error();
    ASSERT_TRUE(store().rename_session("m1", "Strategy review"));
    answer_deliveries({.status = 503});
    // The failed first attempt set a wait, and without this the pass would find nothing due and
    // send nothing.
    make_due();
    ASSERT_TRUE(pass());
    make_due();
    // Nothing was edited since the previous pass, so this one is a plain retry and must keep both
    // body and event id.
    ASSERT_TRUE(pass());
    auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body) << "retries of one event differ";
    EXPECT_EQ(sent[0].body, event("m1")->body);
    for (const auto& request : sent) EXPECT_EQ(request.body.find("BLUEBIRD"), std::string::npos) << request.body;
    auto payload = parse_json(sent[0].body);
    ASSERT_TRUE(payload) << sent[0].body;
    EXPECT_EQ((*payload)["data"]["summary"], "Strategy discussed");
    EXPECT_EQ((*payload)["data"]["title"], "Strategy review");
    auto first = parse_json(frozen);
    ASSERT_TRUE(first);
    EXPECT_NE((*payload)["eventId"], (*first)["eventId"]) << "a changed follow-up must be a new event";
    EXPECT_EQ(last_status(), "retrying");

    // Unchanged since: the retry sends the very bytes again, and delivery ends the event.
    answer_deliveries({.status = 200, .body = R"({"delivered":true})"});
    make_due();
    ASSERT_TRUE(pass());
    ASSERT_EQ(posts().size(), 3u);
    EXPECT_EQ(posts()[2].body, sent[0].body);
    EXPECT_FALSE(event("m1"));
}

// The 401 waits a fixed 300 s but still counts as attempt 1. The 503 after it is attempt 2 and so
// waits 5 * 2 = 10 s, not 5.
TEST_F(FollowUpDelivery, ARefusedTokenRaisesAttemptsForTheNextBackOff) {
    answer_deliveries({.status = 401});
    ASSERT_TRUE(pass());
    EXPECT_NEAR(event("m1")->wait_s, 300, 1);
    make_due();
    answer_deliveries({.status = 503});
    ASSERT_TRUE(pass());
    EXPECT_NEAR(event("m1")->wait_s, 10, 1);
    EXPECT_EQ(event("m1")->attempts, 2);

    // An unreadable connection waits the same fixed time, without a request.
    make_due();
    // Two failures are scripted, so a second read within the pass would fail as well.
    secrets->fail_next(Operation::Read, 2);
    ASSERT_TRUE(pass());
    EXPECT_EQ(last_status(), "connection_needed");
    EXPECT_NEAR(event("m1")->wait_s, 300, 1);
    // Both requests come from the two earlier passes; this one added none.
    EXPECT_EQ(posts().size(), 2u);
}

// The cases run in order on one store, so each starts from the state the one before it left.
TEST_F(FollowUpDelivery, IdlePassesNeitherReadTheKeyringNorContactTheRelay) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // An assertion inside these lambdas returns from the lambda only; the loop still runs its pass
    // and checks.
    const Case cases[] = {
        {"on, nothing due", [this] { raw_sql("UPDATE work_follow_up_events SET retry_after = unixepoch() + 60"); }},
        {"off", [this] { ASSERT_TRUE(save(false, std::nullopt, std::nullopt)); }},
        {"not connected", [this] { ASSERT_TRUE(call("forget_chatgpt_work_follow_ups")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Counted after the arrangement, because the commands it runs may use the keyring and the
        // relay themselves.
        const std::size_t reads = secrets->calls(Operation::Read);
        const std::size_t requests = relay_requests();
        ASSERT_TRUE(pass());
        EXPECT_EQ(secrets->calls(Operation::Read), reads);
        EXPECT_EQ(relay_requests(), requests);
    }
}

// Runs `on_read` inside each read, before answering from the inner store.
class ActingSecretStore final : public platform::SecretStore {
public:
    ActingSecretStore(std::shared_ptr<platform::SecretStore> inner, std::function<void()> on_read)
        : m_inner(std::move(inner)), m_on_read(std::move(on_read)) {}
    platform::SecretResult<std::optional<std::string>> read(std::string_view service,
                                                            std::string_view account) override {
        // Acting first puts the change between the pass's look at the configuration and the
        // connection it gets back, a gap a test could not hit reliably from another thread.
        m_on_read();
        return m_inner->read(service, account);
    }
    platform::SecretResult<void> write(std::string_view service, std::string_view account,
                                       std::string_view bytes) override {
        return m_inner->write(service, account, bytes);
    }
    platform::SecretResult<void> remove(std::string_view service, std::string_view account) override {
        return m_inner->remove(service, account);
    }

private:
    std::shared_ptr<platform::SecretStore> m_inner;
    std::function<void()> m_on_read;
};

TEST_F(FollowUpDelivery, AConfigurationChangedAfterTheKeyringReadSendsNothing) {
    // While the connection is read, the relay is reconnected under another slot (which empties
    // the queue) and another meeting queues an event: the old connection must not carry it.
    state().secret_store = std::make_shared<ActingSecretStore>(memory, [this] {
        // Follow-ups stay enabled and only the slot differs, so it is the changed slot that must
        // stop the pass.
        ASSERT_TRUE(store().set_work_follow_up_config(true, "00000000-0000-4000-8000-000000000000"));
        queue("m2");
    });
    ASSERT_TRUE(pass());
    EXPECT_TRUE(posts().empty());
    ASSERT_TRUE(event("m2"));
    // Zero attempts and an unset status show that the pass also recorded nothing against the new
    // connection's event.
    EXPECT_EQ(event("m2")->attempts, 0);
    EXPECT_EQ(last_status(), "null");
}

TEST_F(FollowUpDelivery, DeletingAMeetingWaitsForTheDeliveryInFlight) {
    answer_deliveries({.status = 200, .body = R"({"delivered":true})", .delay_before_head = 600ms});
    // The pass blocks for the relay's 600 ms, so it needs its own thread. The future from
    // std::async waits for that thread when destroyed, even if an assertion ends the test early.
    auto delivered = std::async(std::launch::async, [this] { return pass(); });
    // The relay must hold the request before the deletion is sent; otherwise the meeting could go
    // first and there would be no delivery to wait for.
    wait_for([&] { return !posts().empty(); });
    ASSERT_EQ(posts().size(), 1u);

    std::promise<Result<Json>> answered;
    auto answer = answered.get_future();
    // The reply captures the promise by reference, so the test has to wait for the answer before
    // these locals go out of scope.
    auto reply = std::make_shared<platform::Reply>([&](Result<Json> result) { answered.set_value(std::move(result)); });
    ASSERT_TRUE(harness.dispatcher.dispatch(
        {.name = "delete_session", .args = {{"sessionId", "m1"}}, .window = "main", .reply = std::move(reply)}));
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    // The pass had recorded its outcome before the meeting could go: the event was still
    // there to be finished, so its status word was kept.
    EXPECT_EQ(last_status(), "delivered");
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(meeting_exists("m1"));
    EXPECT_TRUE(delivered.get());
}

// The first application leaves a frozen body behind, and a second one with its own repository and
// runtime must find it in the file and send the same bytes.
TEST_F(FollowUpDelivery, ANewApplicationOverTheSameDataFolderDeliversTheDueEvent) {
    answer_deliveries({.status = 503});
    ASSERT_TRUE(pass());
    const std::string body = event("m1")->body;
    make_due();
    answer_deliveries({.status = 200, .body = R"({"delivered":true})"});

    AppHarness next;
    app::AppState& fresh = next.manage_state();
    fresh.data_dir = state().data_dir;
    auto repository = data::Repository::open(fresh.data_dir / "velmo_quint.db");
    ASSERT_TRUE(repository) << repository.error();
    fresh.repository = std::move(*repository);
    fresh.secret_store = memory;
    // A 20 ms period brings the loop's pass quickly; the client options carry over the trust in
    // the test root.
    fresh.follow_up_options = {.period = 20ms, .client = state().follow_up_options.client};
    follow_ups::start(next.app);
    // Delivery deletes the row, so its absence is the signal that the loop has finished the event.
    wait_for([&] { return !event("m1"); });
    EXPECT_FALSE(event("m1"));
    auto sent = posts();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, body);
    EXPECT_EQ(last_status(), "delivered");
}

TEST_F(FollowUpDelivery, TheLoopLogsOneBareLineForAStoreErrorOrAClientItCannotBuild) {
    log::install();  // once per process; later calls change nothing
    // The searches below need the message and its newline side by side, which colour codes could
    // split.
    ScopedEnv plain("NO_COLOR", "1");
    ::testing::internal::CaptureStdout();
    // The outcome of every pass cannot be recorded: each pass ends with the store's error. (The
    // first pass, before the failure, freezes the event's body, which is also an update.)
    answer_deliveries({.status = 503});
    ASSERT_TRUE(pass());
    make_due();
    // With updates failing, the row keeps the retry time set just above and stays due, so the loop
    // posts it again on its next pass.
    fail_writes("work_follow_up_events", "UPDATE");
    state().follow_up_options.period = 20ms;
    follow_ups::start(harness.app);
    // One request is from the pass above and two are from the loop; the second of those shows that
    // it survived a failed pass.
    wait_for([&] { return posts().size() >= 3; });
    const std::size_t sent = posts().size();  // checked after the capture ends

    AppHarness other;
    other.manage_state().follow_up_options.client.extra_root_ca_pem = "not a certificate";
    follow_ups::start(other.app);
    // Ends the first loop before the capture does, so its lines are all in the captured text.
    harness.runtime.shutdown();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Matching from the closing bracket to the newline proves the line carries the message and
    // nothing more; the store's own error text is ruled out separately below.
    EXPECT_NE(out.find(") Could not read or update the Work follow-up queue\n"), std::string::npos) << out;
    EXPECT_NE(out.find(") Could not initialize Work follow-up delivery\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("injected failure"), std::string::npos) << out;
    EXPECT_GE(sent, 3u);  // the loop went on after a failed pass
}

TEST_F(FollowUpDelivery, TheTokenAppearsInNoLogLineErrorOrAnswer) {
    log::install();  // once per process; later calls change nothing
    ScopedEnv plain("NO_COLOR", "1");
    ::testing::internal::CaptureStdout();
    std::string answers;
    // Collects the text of successes and errors alike, since a token could leak through either.
    auto keep = [&](const Result<Json>& answer) {
        answers += answer ? to_compact_json(*answer) : std::string(answer.error());
    };

    answer_status({.status = 401});
    keep(connect(true, 'z'));
    answer_status({.status = 200, .body = R"({"subscribed":true})"});
    keep(connect(true, 'z'));
    // Makes the removals that follow the new connection fail, a path that has a reason to log
    // something about a credential.
    secrets->fail_next(Operation::Remove, 2);
    keep(connect(true, 'y'));
    // With this one body the statuses lead to retries, connection problems and a final failure, so
    // the log lines of each kind are searched.
    for (int status : {200, 401, 409, 500, 204}) {
        answer_deliveries({.status = status, .body = R"({"delivered":false,"error":"no_subscription"})"});
        queue("log" + std::to_string(status));
        make_due();
        ASSERT_TRUE(pass());
    }
    keep(call("get_follow_up_settings"));
    keep(call("forget_chatgpt_work_follow_ups"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Proves that credential messages were captured at all; without it the absence checks below
    // would also pass on an empty log.
    EXPECT_NE(out.find("Work relay credential"), std::string::npos) << out;
    for (char fill : {'a', 'y', 'z'}) {
        EXPECT_EQ(out.find(token(fill)), std::string::npos);
        // The 40 repeated characters are the token without its "pub_" prefix, so a token printed
        // without the prefix is caught too.
        EXPECT_EQ(out.find(std::string(40, fill)), std::string::npos);
        EXPECT_EQ(answers.find(std::string(40, fill)), std::string::npos);
    }
}

}  // namespace
}  // namespace quorla::testing
