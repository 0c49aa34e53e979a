// Outcome drafts in the store: creation once per request key, revision-checked saves, the
// listing, bodies read without citations, JSON forms and the preferred applications.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant_seed.h"
#include "support/json_text.h"

namespace quorla::data::testing {
namespace {

using quorla::testing::read_json_text;

using ::testing::HasSubstr;

// Drives outcome drafts through the real store: a create or save goes in through the repository,
// and its effect is checked both in the returned draft and, over a separate raw connection, in the
// stored rows. Tests that use the database share a fixture that reopens and reseeds it with two
// meetings, each owning one action item, so that requests can cross meetings on purpose. Drafts
// carry the revision they were read at, and a save must present the current one, which makes the
// order of saves matter. The JSON test needs no store and feeds text straight to the readers.
constexpr const char* kStale = "This draft changed. Reload it before saving; your text has not been overwritten.";
constexpr const char* kOtherDraft = "That request key already belongs to a different draft.";
constexpr const char* kForeignAction = "The source action must belong to this meeting.";

// The padded subject and the body's citation are there to be cleaned, so a stored "Plan" shows
// that trimming ran. Without a key, each call asks for a new draft; a test that wants a retry must
// pass the same key twice. The fields are filled by position, so their order must follow the
// struct.
NewOutcome request(std::string channel = "email", std::optional<std::string> key = std::nullopt,
                   std::optional<std::string> action_item = std::nullopt) {
    return NewOutcome{"m1",
                      std::move(action_item),
                      std::move(channel),
                      "ana@example.com",
                      "  Plan  ",
                      "See the notes [00:12](#segment-s1).",
                      "2026-03-09",
                      std::move(key)};
}

class OutcomesTest : public StoreTest {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        // a1 belongs to m1 and a2 to m2. The foreign-action case relies on that split, because
        // request() always names m1.
        auto r = raw();
        add_ready_meeting(r, "m1");
        add_ready_meeting(r, "m2");
        add_action_item(r, "m1", "a1", "Send the deck");
        add_action_item(r, "m2", "a2", "Elsewhere");
    }

    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // with EXPECT and an empty draft comes back. The caller's later checks then fail too, instead
    // of reading through a missing result.
    OutcomeDraft create(const NewOutcome& in) {
        auto created = store->create_outcome(in);
        EXPECT_TRUE(created) << created.error();
        return created ? *created : OutcomeDraft{};
    }

    std::unique_ptr<Repository> store;
};

TEST_F(OutcomesTest, CreateStoresACleanedDraftAtRevisionZero) {
    auto email = create(request("email", "key-1", "a1"));
    // The pattern is that of a version 4 UUID: a fixed 4 opens the third group, and 8, 9, a or b
    // opens the fourth.
    EXPECT_THAT(email.id,
                ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(email.subject, "Plan");
    // The space before the citation goes with it, so the full stop lands directly after "notes".
    EXPECT_EQ(email.body, "See the notes.");
    EXPECT_EQ(email.status, "draft");
    EXPECT_EQ(email.revision, 0);
    EXPECT_EQ(email.created_at, email.updated_at);
    EXPECT_EQ(email.action_item_id, "a1");
    // rows() gives each column as text, so revision 0 is read as "0". Reading past the repository
    // proves the cleaned text was stored, not just returned.
    EXPECT_EQ(raw().rows("SELECT subject,body,status,revision,idempotency_key FROM outcome_drafts"),
              (std::vector<std::vector<std::string>>{{"Plan", "See the notes.", "draft", "0", "key-1"}}));

    auto task = create(request("task"));
    // Task drafts keep their citations; the same body that lost its link as an email is unchanged
    // here.
    EXPECT_EQ(task.body, "See the notes [00:12](#segment-s1).");

    // Bodies stored with a citation (by an older version) still read without it.
    raw().exec("UPDATE outcome_drafts SET body='Hi [0:01](#segment-x).'");
    // The update above gave both rows the same raw body, so a difference between them in this
    // listing comes from the channel-dependent cleaning done on reading.
    auto listed = store->outcomes();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& draft : *listed) EXPECT_EQ(draft.body, draft.channel == "task" ? "Hi [0:01](#segment-x)." : "Hi.");
}

TEST_F(OutcomesTest, ARequestKeyMakesOneDraft) {
    const auto first = create(request("email", "key-1", "a1"));
    // The retry differs in title and body alone. It is answered with the first draft as it stands,
    // and its new text is dropped rather than saved or refused.
    auto retried = request("email", "key-1", "a1");
    retried.subject = "Another title";
    retried.body = "Another body";
    auto second = store->create_outcome(retried);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, first);
    EXPECT_EQ(raw().value("SELECT count(*) FROM outcome_drafts"), "1");

    struct Case {
        const char* name;
        NewOutcome in;
        const char* error;
    };
    // No action item is passed here, since a1 belongs to m1 and would bring the rule about foreign
    // actions into play once the meeting becomes m2.
    auto other_meeting = request("email", "key-1", std::nullopt);
    other_meeting.session_id = "m2";
    // The cases run while key-1 already belongs to an email draft for m1 and a1. A key is refused
    // when it comes back with another channel, action item or meeting. An empty key is an error,
    // unlike an absent one.
    const Case cases[] = {
        {"other channel", request("calendar", "key-1", "a1"), kOtherDraft},
        {"no action item", request("email", "key-1"), kOtherDraft},
        {"other meeting", other_meeting, kOtherDraft},
        {"invalid retry",
         [] {
             // Everything but the title matches the stored draft, yet the call fails: input is
             // validated before an existing key is answered, so a bad retry does not get the saved
             // draft.
             auto r = request("email", "key-1", "a1");
             r.subject = "";
             return r;
         }(),
         "Use a single-line title of 1–500 characters."},
        {"empty key", request("email", ""), "Use an idempotency key of 1–200 characters."},
        {"recipient on two lines",
         [] {
             auto r = request();
             r.recipient = "a\nb";
             return r;
         }(),
         "Recipient must be a single line under 500 characters."},
        {"action of another meeting", request("email", "key-2", "a2"), kForeignAction},
        {"unknown action", request("email", "key-3", "nope"), kForeignAction},
        {"unknown meeting",
         [] {
             // This request passes the field checks and names no action item, so the unknown
             // meeting is caught by SQLite's foreign key, whose own message reaches the caller
             // unchanged.
             auto r = request();
             r.session_id = "nope";
             return r;
         }(),
         "FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = store->create_outcome(c.in);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), c.error);
    }
    // Still the one row from the start: none of the refused requests left a draft behind.
    EXPECT_EQ(raw().value("SELECT count(*) FROM outcome_drafts"), "1");

    // The saved draft is what a retry returns.
    auto edited = first;
    // The copy still holds revision 0 from creation, which is what lets this save through and
    // moves the draft to revision 1.
    edited.subject = "Edited";
    ASSERT_TRUE(store->save_outcome(edited));
    auto after_save = store->create_outcome(request("email", "key-1", "a1"));
    ASSERT_TRUE(after_save);
    EXPECT_EQ(after_save->subject, "Edited");
    EXPECT_EQ(after_save->revision, 1);
}

TEST_F(OutcomesTest, SavesNeedTheRevisionAndMeetingLastRead) {
    const auto draft = create(request("email", std::nullopt, "a1"));
    // Copying the draft keeps its id, meeting and revision 0, the values a save is matched on.
    auto edit = draft;
    edit.subject = "  Final plan ";
    edit.body = "Body [1:00](#segment-z)";
    edit.status = "prepared";
    // The draft was created with a due date, so clearing it must write NULL. A save that skipped
    // empty fields would leave 2026-03-09 in the row.
    edit.due_date = std::nullopt;
    auto saved = store->save_outcome(edit);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->revision, 1);
    EXPECT_EQ(saved->subject, "Final plan");
    EXPECT_EQ(saved->body, "Body");
    EXPECT_EQ(saved->created_at, draft.created_at);
    // Both saves may fall in the same clock tick, so an equal time is accepted; a strict
    // comparison could fail now and then.
    EXPECT_GE(saved->updated_at, draft.updated_at);
    // This snapshot is the yardstick for the refusals below: after each one the row must still
    // equal it.
    const auto stored = raw().rows("SELECT subject,body,status,due_date,revision FROM outcome_drafts");
    EXPECT_EQ(stored, (std::vector<std::vector<std::string>>{{"Final plan", "Body", "prepared", "NULL", "1"}}));

    struct Case {
        const char* name;
        std::function<void(OutcomeDraft&)> edit;
        const char* error;
    };
    // A wrong revision, a wrong meeting and an unknown id give the same message, so a caller
    // cannot tell them apart. The case with two bad fields fixes the order of checks: the channel
    // is reported before the status.
    const Case cases[] = {
        {"old revision", [](OutcomeDraft& d) { d.revision = 0; }, kStale},
        {"other meeting", [](OutcomeDraft& d) { d.session_id = "m2"; }, kStale},
        {"unknown draft", [](OutcomeDraft& d) { d.id = "nope"; }, kStale},
        {"capital status", [](OutcomeDraft& d) { d.status = "Draft"; }, "Unknown outcome status."},
        {"bad channel first",
         [](OutcomeDraft& d) {
             d.channel = "fax";
             d.status = "x";
         },
         "Choose email, calendar, or task."},
        {"recipient too long", [](OutcomeDraft& d) { d.recipient = std::string(501, 'r'); },
         "Recipient must be a single line under 500 characters."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy at the current revision 1, with a valid new title.
        // The one change made by the case is then what causes the refusal, and a write that
        // slipped through would show as "Overwritten?".
        auto attempt = *saved;
        attempt.subject = "Overwritten?";
        c.edit(attempt);
        auto result = store->save_outcome(attempt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(raw().rows("SELECT subject,body,status,due_date,revision FROM outcome_drafts"), stored);
    }

    // Any status may follow any other.
    auto discarded = *saved;
    discarded.status = "discarded";
    auto again = store->save_outcome(discarded);
    ASSERT_TRUE(again) << again.error();
    // The returned draft carries revision 2, so it can be saved again directly. Reusing the
    // earlier copy at revision 1 would be refused as stale.
    again->status = "completed";
    auto completed = store->save_outcome(*again);
    ASSERT_TRUE(completed) << completed.error();
    EXPECT_EQ(completed->revision, 3);
}

TEST_F(OutcomesTest, ListingPutsTheLatestSaveFirstAcrossMeetings) {
    auto older = create(request());
    auto newer = request("task");
    newer.session_id = "m2";
    create(newer);
    // Both drafts get the same past time, so creation order cannot decide the listing. The
    // revision is untouched, which is why the save of the older draft at revision 0 still succeeds
    // and lifts it to the top.
    raw().exec("UPDATE outcome_drafts SET updated_at='2026-01-01T00:00:00+00:00'");
    ASSERT_TRUE(store->save_outcome(older));
    auto listed = store->outcomes();
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, older.id);
    EXPECT_EQ((*listed)[1].session_id, "m2");
}

TEST(OutcomeJson, FormsAndReaders) {
    OutcomeDraft draft{"d1",
                       "m1",
                       std::nullopt,
                       "email",
                       "",
                       "Plan",
                       "Body",
                       "2026-03-09",
                       "draft",
                       2,
                       "2026-03-02T10:00:00+00:00",
                       "2026-03-02T11:00:00+00:00"};
    const std::string written = to_compact_json(Json(draft));
    // The text is compared whole, so key order is part of the contract, and an absent action item
    // is written as null rather than left out.
    EXPECT_EQ(written,
              R"({"id":"d1","session_id":"m1","action_item_id":null,"channel":"email","recipient":"","subject":"Plan",)"
              R"("body":"Body","due_date":"2026-03-09","status":"draft","revision":2,)"
              R"("created_at":"2026-03-02T10:00:00+00:00","updated_at":"2026-03-02T11:00:00+00:00"})");
    EXPECT_EQ(read_json_text(written, outcome_draft_from_json), draft);
    // The reader also takes an array, with all twelve values in the order the object form writes
    // them.
    EXPECT_EQ(read_json_text(R"(["d1","m1",null,"email","","Plan","Body","2026-03-09","draft",2,)"
                             R"("2026-03-02T10:00:00+00:00","2026-03-02T11:00:00+00:00"])",
                             outcome_draft_from_json),
              draft);

    struct Case {
        const char* json;
        const char* error_part;  // null when it reads
    };
    // The first text lacks the action item and due date as well, but the error names the revision:
    // those two may be absent. A repeated key is reported even though many required fields are
    // missing too.
    const Case drafts[] = {
        {R"({"id":"d1","session_id":"m1","channel":"email","recipient":"","subject":"Plan","body":"","status":"draft",)"
         R"("created_at":"x","updated_at":"x"})",
         "missing field \"revision\""},
        {R"({"id":"d1","id":"d2"})", "duplicate key \"id\""},
        {R"({"id":"d1","session_id":"m1","channel":"email","recipient":"","subject":"Plan","body":"","status":"draft",)"
         R"("revision":"2","created_at":"x","updated_at":"x"})",
         "invalid type for \"revision\""},
        {R"(["d1","m1","email"])", "invalid length 3"},
    };
    for (const auto& c : drafts) {
        SCOPED_TRACE(c.json);
        auto read = read_json_text(c.json, outcome_draft_from_json);
        ASSERT_FALSE(read);
        EXPECT_THAT(read.error(), HasSubstr(c.error_part));
    }

    // The first two texts must read as the same request. An unknown key is ignored, and an absent
    // recipient becomes empty text, while an explicit null is refused. An array needs all eight
    // places, even where the last two are null.
    const Case requests[] = {
        {R"({"session_id":"m1","channel":"task","subject":"Plan","body":"","extra":true})", nullptr},
        {R"(["m1",null,"task","","Plan","",null,null])", nullptr},
        {R"({"session_id":"m1","channel":"task","recipient":null,"subject":"Plan","body":""})",
         "invalid type for \"recipient\""},
        {R"(["m1",null,"task",null,"Plan","",null,null])", "invalid type for \"recipient\""},
        {R"({"session_id":"m1","subject":"Plan","body":""})", "missing field \"channel\""},
        {R"(["m1",null,"task","","Plan",""])", "invalid length 6"},
    };
    for (const auto& c : requests) {
        SCOPED_TRACE(c.json);
        auto read = read_json_text(c.json, new_outcome_from_json);
        if (c.error_part) {
            ASSERT_FALSE(read);
            EXPECT_THAT(read.error(), HasSubstr(c.error_part));
        } else {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, (NewOutcome{"m1", std::nullopt, "task", "", "Plan", "", std::nullopt, std::nullopt}));
        }
    }

    // Applications exist for calendar and email, so "task" is not a value here although drafts may
    // use it as their channel. Matching is case-sensitive.
    EXPECT_EQ(channel_from_json(Json("calendar")), Channel::Calendar);
    EXPECT_EQ(channel_from_json(Json("email")), Channel::Email);
    for (const Json& bad : {Json("task"), Json("Email"), Json(1)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_FALSE(channel_from_json(bad));
    }
    EXPECT_THAT(channel_from_json(Json("task")).error(), HasSubstr("unknown variant \"task\""));
}

TEST_F(OutcomesTest, PreferredApplicationsPerKind) {
    // "<error>" differs from both an unset application and the names used below, so a failed read
    // cannot pass for either.
    auto app = [&](Channel channel) {
        auto stored = store->outcome_app(channel);
        EXPECT_TRUE(stored) << stored.error();
        return stored ? *stored : std::optional<std::string>("<error>");
    };
    EXPECT_EQ(app(Channel::Email), std::nullopt);
    ASSERT_TRUE(store->set_outcome_app(Channel::Calendar, "org.gnome.Calendar.desktop"));
    ASSERT_TRUE(store->set_outcome_app(Channel::Email, "thunderbird.desktop"));
    EXPECT_EQ(app(Channel::Calendar), "org.gnome.Calendar.desktop");
    // Passing no name clears the choice for that kind alone; the email application set before it
    // stays.
    ASSERT_TRUE(store->set_outcome_app(Channel::Calendar, std::nullopt));
    EXPECT_EQ(app(Channel::Calendar), std::nullopt);
    EXPECT_EQ(app(Channel::Email), "thunderbird.desktop");

    // With the settings row gone, a write still reports success but adds no row, so the read after
    // it fails instead of answering "unset".
    raw().exec("DELETE FROM user_settings");
    EXPECT_TRUE(store->set_outcome_app(Channel::Email, "x"));
    auto missing = store->outcome_app(Channel::Email);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Query returned no rows");
}

}  // namespace
}  // namespace quorla::data::testing
