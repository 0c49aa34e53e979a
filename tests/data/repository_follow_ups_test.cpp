// The relay queue: which summary saves queue or cancel an event (database triggers), the
// payload frozen at the first take and bounded in size, retries, expiry and the settings that
// empty the queue. Time is moved by editing the queue's Unix-second columns.

#include <cstdio>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant_seed.h"
#include "data/follow_up_payload.h"

namespace quorla::data::testing {
namespace {

using ::testing::MatchesRegex;
using Rows = std::vector<std::vector<std::string>>;

// Public helpers: the table of queueing cases calls them through the fixture.
class FollowUpQueueTest : public StoreTest {
public:
    // Each test begins with the relay on and a meeting m1 that has no summary yet. The relay must
    // be on before a summary is saved, because one saved while it is off is not queued later.
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_work_follow_up_config(true, "slot-a"));
        auto r = raw();
        add_ready_meeting(r, "m1");
    }

    // The save is unchecked, so a test may call this again for the same meeting and replace its
    // summary. The fixed creation time reappears as the timestamp in the payload.
    void generated_summary(const std::string& session_id, const std::string& content = "## Summary\nShipped.") {
        ASSERT_TRUE(store->save_summary_with_items_version(
            AISummary{"sum-" + session_id, session_id, content, "gpt-test", "2026-03-02T11:00:00+00:00"}, {},
            SummaryExpectation::unchecked()));
    }
    // The first import names no version, which is accepted only while the meeting has no summary.
    // If it is refused, the stored summary's created_at is passed as the version to replace.
    void pasted_summary(const std::string& session_id) {
        auto pasted = store->import_assistant_summary(session_id, "Pasted.", "ChatGPT (Pasted)", std::nullopt);
        if (!pasted) {
            // A meeting that already has a summary is pasted over its version.
            auto current = store->get_summary(session_id);
            // A fatal assertion leaves only this helper, not the calling test, so the caller
            // carries on after a failure here.
            ASSERT_TRUE(current && *current);
            pasted = store->import_assistant_summary(session_id, "Pasted.", "ChatGPT (Pasted)", (*current)->created_at);
        }
        ASSERT_TRUE(pasted) << pasted.error();
    }

    // Values come back as text, so an untried event of m1 reads as {"m1", "0"}. Sorting by meeting
    // keeps the comparison stable.
    Rows events() { return raw().rows("SELECT session_id,attempts FROM work_follow_up_events ORDER BY session_id"); }
    std::string status() { return raw().value("SELECT last_delivery_status FROM work_follow_up_config"); }

    // Fatal assertions need a function returning void, so this one records the failure and hands
    // back an empty event. Checks after a failed take therefore compare against default values.
    WorkFollowUpEvent take() {
        auto next = store->next_work_follow_up();
        EXPECT_TRUE(next) << next.error();
        EXPECT_TRUE(next && *next) << "no event was due";
        return next && *next ? **next : WorkFollowUpEvent{};
    }
    // An empty queue is a successful result holding no event. A read error is reported separately,
    // so it cannot pass for an empty queue.
    void expect_nothing_due() {
        auto next = store->next_work_follow_up();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, std::nullopt);
    }

    std::unique_ptr<Repository> store;
};

// Each case acts on a fresh m1 and lists the queue rows that must remain. Of these cases only a
// first, non-blank generated summary leaves one.
TEST_F(FollowUpQueueTest, OnlyAMeetingsFirstGeneratedSummaryIsQueued) {
    struct Case {
        const char* name;
        std::function<void(FollowUpQueueTest&)> act;
        Rows expected;
    };
    const Case cases[] = {
        {"generated", [](auto& t) { t.generated_summary("m1"); }, {{"m1", "0"}}},
        {"blank", [](auto& t) { t.generated_summary("m1", "   "); }, {}},
        {"pasted first", [](auto& t) { t.pasted_summary("m1"); }, {}},
        {"pasted while waiting",
         [](auto& t) {
             // The order matters: the event is queued first, and the paste that replaces the
             // summary must then cancel it.
             t.generated_summary("m1");
             t.pasted_summary("m1");
         },
         {}},
        {"regenerated after a paste",
         [](auto& t) {
             // The pasted text already counts as the meeting's summary, so the generated one is no
             // longer its first.
             t.pasted_summary("m1");
             t.generated_summary("m1");
         },
         {}},
        {"regenerated after delivery",
         [](auto& t) {
             t.generated_summary("m1");
             auto event = t.take();
             // Delivery removes the event. An empty queue at the end therefore shows that the
             // second summary added none, even though no event of the meeting was left.
             ASSERT_TRUE(t.store->finish_work_follow_up(event.event_id, "delivered", std::nullopt));
             t.generated_summary("m1", "Second run.");
         },
         {}},
        {"made local-only while waiting",
         [](auto& t) {
             t.generated_summary("m1");
             MeetingCloudControls local;
             // The event is already waiting here, so the change of mode itself has to cancel it.
             // The next case sets the mode first and checks that nothing is queued at all.
             local.mode = CloudMode::LocalOnly;
             ASSERT_TRUE(t.store->save_meeting_cloud_controls("m1", local));
         },
         {}},
        {"local-only meeting",
         [](auto& t) {
             MeetingCloudControls local;
             local.mode = CloudMode::LocalOnly;
             ASSERT_TRUE(t.store->save_meeting_cloud_controls("m1", local));
             t.generated_summary("m1");
         },
         {}},
        {"relay off, then on",
         [](auto& t) {
             ASSERT_TRUE(t.store->set_work_follow_up_config(false, std::nullopt));
             t.generated_summary("m1");
             // Switching the relay on does not look back for summaries saved while it was off.
             ASSERT_TRUE(t.store->set_work_follow_up_config(true, "slot-a"));
         },
         {}},
        {"meeting deleted",
         [](auto& t) {
             t.generated_summary("m1");
             ASSERT_TRUE(t.store->delete_session("m1"));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture or the previous case has left an m1 behind. Without deleting it, its old
        // summary would stop the next one from counting as the first, and its cloud mode could
        // carry over.
        ASSERT_TRUE(store->delete_session("m1"));
        // Puts the settings back even if the previous case stopped halfway with the relay off.
        ASSERT_TRUE(store->set_work_follow_up_config(true, "slot-a"));
        auto r = raw();
        add_ready_meeting(r, "m1");
        c.act(*this);
        EXPECT_EQ(events(), c.expected);
    }
}

TEST_F(FollowUpQueueTest, PayloadIsBuiltAtTheFirstTakeAndSentUnchangedOnRetries) {
    {
        auto r = raw();
        // A 600-byte title of two-byte characters with a form feed: cut to 496 bytes plus "…".
        std::string title = "\f";
        for (int i = 0; i < 300; ++i) title += "\xC3\xA9";
        auto rename = r.db().prepare("UPDATE sessions SET title=?1 WHERE id='m1'");
        ASSERT_TRUE(rename && rename->bind(1, std::string_view(title)).run());
        // The item is in progress rather than pending and still belongs in the payload. The tab in
        // its description must survive, unlike the form feed in the title.
        add_action_item(r, "m1", "a1", "Send deck", "in_progress", "2026-03-02T10:00:00+00:00", "Slides\tand notes");
        r.exec("UPDATE action_items SET assigned_to='Ana', due_date='2026-03-09' WHERE id='a1'");
    }
    // The quotes and the line break check that the summary is escaped as JSON and otherwise sent
    // as stored, including its trailing newline.
    generated_summary("m1", "Shipped \"v2\".\n");

    auto first = take();
    EXPECT_THAT(first.event_id, MatchesRegex("evt_[0-9a-f]{32}"));
    EXPECT_EQ(first.attempts, 0u);
    // 248 two-byte characters make 496 bytes, and the ellipsis adds three. A limit of 500 leaves
    // 497 bytes for text, which would split the 249th character, so the cut falls back to 496.
    std::string cut;
    for (int i = 0; i < 248; ++i) cut += "\xC3\xA9";
    cut += "\xE2\x80\xA6";
    // The body is compared as one string, so key order and spacing count as well as values. The id
    // inside it must equal the event's own id.
    EXPECT_EQ(
        first.body,
        R"({"eventId":")" + first.event_id +
            R"(","name":"meeting.summary_ready","timestamp":"2026-03-02T11:00:00+00:00","data":{"meeting_id":"m1",)"
            R"("title":")" +
            cut +
            R"(","started_at":"2026-03-02T09:00:00+00:00","ended_at":"2026-03-02T09:00:00+00:00",)"
            R"("summary":"Shipped \"v2\".\n","action_items":[{"title":"Send deck","description":"Slides\tand notes",)"
            R"("assigned_to":"Ana","due_date":"2026-03-09"}]}})");

    // A retry of an unchanged meeting sends the first payload, byte for byte.
    ASSERT_TRUE(store->finish_work_follow_up(first.event_id, "retrying", 0));
    // A delay of 0 makes the event due again at once, so the next take needs no change to the
    // clock columns.
    EXPECT_EQ(status(), "retrying");
    auto second = take();
    EXPECT_EQ(second.event_id, first.event_id);
    EXPECT_EQ(second.body, first.body);
    // The count rises when an attempt is reported as retrying, not when the event is taken: the
    // first take saw 0, this one sees 1.
    EXPECT_EQ(second.attempts, 1u);

    // Renamed before it was delivered: a new event with the title it has now, keeping its count.
    ASSERT_TRUE(store->rename_session("m1", "Renamed"));
    // The attempt that was under way during the rename still reports under the old id. Its result
    // must be accepted, or the count below would be 1 instead of 2.
    ASSERT_TRUE(store->finish_work_follow_up(second.event_id, "retrying", 0));
    auto renamed = take();
    EXPECT_THAT(renamed.event_id, MatchesRegex("evt_[0-9a-f]{32}"));
    EXPECT_NE(renamed.event_id, first.event_id);
    // The new id must also be written into the new body, so a body built for the old event cannot
    // be sent under it.
    EXPECT_TRUE(renamed.body.starts_with(R"({"eventId":")" + renamed.event_id + R"(",)")) << renamed.body;
    EXPECT_NE(renamed.body.find(R"("title":"Renamed")"), std::string::npos) << renamed.body;
    EXPECT_EQ(renamed.attempts, 2u);

    // A delay keeps it back until its time has come.
    ASSERT_TRUE(store->finish_work_follow_up(renamed.event_id, "connection_needed", 300));
    // The clock may tick between the write and this query, so a delay of 300 may already read as
    // 299.
    EXPECT_EQ(raw().value("SELECT retry_after - unixepoch() BETWEEN 299 AND 300 FROM work_follow_up_events"), "1");
    expect_nothing_due();
    // An event whose retry time equals the current second is due; it need not lie in the past.
    raw().exec("UPDATE work_follow_up_events SET retry_after = unixepoch()");
    auto third = take();
    EXPECT_EQ(third.attempts, 3u);
    // Waiting alone does not rebuild the payload. The meeting has not changed since the last take,
    // so the body stays the same.
    EXPECT_EQ(third.body, renamed.body);

    ASSERT_TRUE(store->finish_work_follow_up(renamed.event_id, "delivered", std::nullopt));
    // The outcome is kept with the settings, so it can still be read after the event's row is
    // gone.
    EXPECT_EQ(status(), "delivered");
    EXPECT_EQ(events(), Rows{});
}

TEST_F(FollowUpQueueTest, PayloadCarriesTheFirstTwentyOpenItemsAndTheOlderSummaryText) {
    {
        auto r = raw();
        // Item 0 is created at 10:59 and item 24 at 10:35, so insertion order is the reverse of
        // creation order and the test can tell which one the payload follows.
        for (int i = 0; i < 25; ++i) {
            char created[32];
            std::snprintf(created, sizeof created, "2026-03-02T10:%02d:00+00:00", 59 - i);  // newest first
            add_action_item(r, "m1", "a" + std::to_string(i), "Item " + std::to_string(i), "pending", created);
        }
        // Both extra items are older than the other 25. If the done or the blank one were not left
        // out, it would take a place at the front and shift the titles checked below.
        add_action_item(r, "m1", "done", "Done item", "done", "2026-03-02T09:00:00+00:00");
        add_action_item(r, "m1", "blank", "   ", "pending", "2026-03-02T09:00:00+00:00");
        // SQLite's printf repeats the character as often as the precision says, giving 1200, 300
        // and 150 bytes, each over its field's limit. Item 24 is changed because it comes first in
        // the payload.
        r.exec(
            "UPDATE action_items SET description=printf('%.1200c','d'), assigned_to=printf('%.300c','a'), "
            "due_date=printf('%.150c','9') WHERE id='a24'");
        // Writing the row directly puts the text in the older summary column and leaves content
        // empty. The insert alone must queue the event, as no store method is called.
        r.exec(
            "INSERT INTO ai_summaries(id,session_id,summary,content,model_used,created_at) "
            "VALUES('s','m1','Older layout text','','gpt-test','2026-03-02T11:00:00+00:00')");
    }
    auto payload = parse_json(take().body);
    ASSERT_TRUE(payload) << payload.error();
    const Json& data = (*payload)["data"];
    EXPECT_EQ(data["summary"], "Older layout text");
    const Json& items = data["action_items"];
    ASSERT_EQ(items.size(), 20u);
    EXPECT_EQ(items[0]["title"], "Item 24");
    // Oldest first, the twenty places run from item 24 down to item 5, so the five newest items, 4
    // to 0, are left out.
    EXPECT_EQ(items[19]["title"], "Item 5");
    // The ellipsis counts towards the limit: 997 + 3 = 1000 bytes here, 197 + 3 = 200 for the
    // assignee and 97 + 3 = 100 for the due date.
    EXPECT_EQ(items[0]["description"].get<std::string>(), std::string(997, 'd') + "\xE2\x80\xA6");
    EXPECT_EQ(items[0]["assigned_to"].get<std::string>(), std::string(197, 'a') + "\xE2\x80\xA6");
    EXPECT_EQ(items[0]["due_date"].get<std::string>(), std::string(97, '9') + "\xE2\x80\xA6");
    // A missing description is sent as null, not as an empty string.
    EXPECT_EQ(items[1]["description"], nullptr);
}

TEST_F(FollowUpQueueTest, EventsOlderThanADayExpireAsFailed) {
    generated_summary("m1");
    // The event is taken but not reported back, which leaves its row in the queue with a count of
    // 0.
    auto event = take();
    // Reprocessing keeps it from being taken; a day after queueing it is given up.
    ASSERT_TRUE(store->set_session_status("m1", "processing", std::nullopt));
    expect_nothing_due();
    // A day is 86,400 seconds. An event of exactly that age is kept; at 86,401 it is given up.
    raw().exec("UPDATE work_follow_up_events SET queued_at = unixepoch() - 86400");
    expect_nothing_due();
    EXPECT_EQ(events(), (Rows{{"m1", "0"}}));
    raw().exec("UPDATE work_follow_up_events SET queued_at = unixepoch() - 86401");
    // Asking for the next event is what expires old ones, so this call has to come before the row
    // and the status are checked.
    expect_nothing_due();
    EXPECT_EQ(events(), Rows{});
    EXPECT_EQ(status(), "failed");

    // The delivery that was under way when it expired records nothing.
    ASSERT_TRUE(store->finish_work_follow_up(event.event_id, "delivered", std::nullopt));
    // Reporting on an event that is gone succeeds without effect, for a final result as well as
    // for a retry.
    ASSERT_TRUE(store->finish_work_follow_up(event.event_id, "retrying", 5));
    EXPECT_EQ(status(), "failed");
}

TEST_F(FollowUpQueueTest, SettingsKeepTheQueueOnlyForTheSameConnection) {
    struct Case {
        bool enabled;
        std::optional<std::string> slot;
        Rows expected;
    };
    const Case cases[] = {
        {true, "slot-a", {{"m1", "0"}}},
        {true, "slot-b", {}},
        {false, "slot-a", {}},
        {false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.enabled << " " << c.slot.value_or("(none)"));
        // The old summary must go too, or the next one would not be the meeting's first and
        // nothing would be queued.
        raw().exec("DELETE FROM ai_summaries; DELETE FROM work_follow_up_events");
        // The previous case may have left the relay off or on another slot, so it is set up again
        // before the summary is saved.
        ASSERT_TRUE(store->set_work_follow_up_config(true, "slot-a"));
        generated_summary("m1");
        // Plants an old outcome so that the check below can show it being cleared, which happens
        // even when the same settings are saved again.
        raw().exec("UPDATE work_follow_up_config SET last_delivery_status='retrying'");

        ASSERT_TRUE(store->set_work_follow_up_config(c.enabled, c.slot));
        EXPECT_EQ(events(), c.expected);
        auto config = store->work_follow_up_config();
        ASSERT_TRUE(config) << config.error();
        // The slot is stored as given even when the relay is off, as in the third case.
        EXPECT_EQ(*config, (WorkFollowUpConfig{c.enabled, c.slot, std::nullopt}));
    }

    // Switching on without a slot fails the table's check and changes nothing.
    raw().exec("DELETE FROM ai_summaries");
    ASSERT_TRUE(store->set_work_follow_up_config(true, "slot-a"));
    generated_summary("m1");
    auto refused = store->set_work_follow_up_config(true, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("CHECK constraint failed"));
    // Saving other settings would have emptied the queue, so the event still being here shows that
    // the refused call was undone as a whole.
    EXPECT_EQ(events(), (Rows{{"m1", "0"}}));
    EXPECT_EQ(*store->work_follow_up_config(), (WorkFollowUpConfig{true, "slot-a", std::nullopt}));
}

TEST(FollowUpBounds, ControlCharactersGoAndLongTextIsCutAtACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const std::string ellipsis = "\xE2\x80\xA6";
    // Control characters go before the length is measured: a form feed plus 500 letters is 501
    // bytes, yet it fits a limit of 500 uncut. Tab, line feed and carriage return stay. In the
    // last case the limit of 7 leaves 4 bytes for text, and the euro sign takes bytes 3 to 5, so
    // only "ab" remains.
    const Case cases[] = {
        {"a\fb\tc\nd\re\x01\x7f", 100, "ab\tc\nd\re"},
        {"x\xC2\x85y", 100, "xy"},  // NEL is a control character too
        {std::string(500, 'x'), 500, std::string(500, 'x')},
        {std::string(501, 'x'), 500, std::string(497, 'x') + ellipsis},
        {"\f" + std::string(500, 'x'), 500, std::string(500, 'x')},
        {"ab\xE2\x82\xAC"
         "cdef",
         7, "ab" + ellipsis},  // the euro sign would end past byte 4
    };
    for (const auto& c : cases) {
        // Shortens the text shown with a failure, as some cases are 500 bytes long.
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(follow_ups::bounded(c.text, c.limit), c.expected);
    }
}

}  // namespace
}  // namespace quorla::data::testing
