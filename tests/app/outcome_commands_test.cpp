// Outcome draft commands through the real dispatcher and a real store: the follow-up body made
// from an action item, the pass-through commands, and prepare_calendar.
#include <gtest/gtest.h>

#include <vector>

#include "app/store_commands_fixture.h"

namespace quorla::app {
namespace {

using testing::StoreCommands;

// Turns action items into outcome drafts, then edits, lists and exports drafts, checking the exact
// text and the refusals. SetUp stores the meeting "w" that the items and drafts belong to. A test
// builds its items with item(), hands them to set_items() in a single call, and then runs commands
// that refer to them by id.
class OutcomeCommands : public StoreCommands {
protected:
    void SetUp() override {
        data::Session weekly;
        weekly.id = "w";
        weekly.title = "Weekly sync";
        weekly.started_at = "2026-03-02T10:00:00+00:00";
        ASSERT_TRUE(store().insert_session(weekly, false));
    }

    // Gives meeting "w" its action items (ids as given); the store takes them once per meeting.
    void set_items(std::vector<data::ActionItem> items) {
        // The list is taken by value so that the meeting and creation time can be filled in here,
        // whatever the caller left in them.
        for (auto& i : items) {
            i.session_id = "w";
            i.created_at = "2026-03-02T10:00:00+00:00";
        }
        data::AISummary summary{
            .id = "s", .session_id = "w", .content = "x", .model_used = "m", .created_at = "2026-03-02T10:00:00+00:00"};
        ASSERT_TRUE(store().save_summary_with_items_version(summary, items, data::SummaryExpectation::unchecked()));
    }

    // The title is fixed, so it is also the subject and second paragraph of the drafts made from
    // it. A missing field and an empty one stay distinct.
    static data::ActionItem item(std::string id, std::optional<std::string> description,
                                 std::optional<std::string> owner, std::optional<std::string> due) {
        data::ActionItem i;
        i.id = std::move(id);
        i.title = "Send the budget";
        i.description = std::move(description);
        i.assigned_to = std::move(owner);
        i.due_date = std::move(due);
        return i;
    }
};

TEST_F(OutcomeCommands, DraftFromActionComposesTheFollowUpFromEachPresentField) {
    using O = std::optional<std::string>;
    struct Case {
        O description, owner, due;
        const char* body;
    };
    // Each present field brings its own separator: a blank line before the description and the
    // owner, a single line break before the due date. Without an owner the due date therefore
    // follows "Include Q3" directly. A field that is present but empty still adds its separator,
    // hence the four line breaks before "Owner: ".
    const Case cases[] = {
        {"Include Q3", "Ops", "2025-03-14",
         "Following up on Weekly sync:\n\nSend the budget\n\nInclude Q3\n\nOwner: Ops\nDue: 2025-03-14"},
        {"Include Q3", std::nullopt, "2025-03-14",
         "Following up on Weekly sync:\n\nSend the budget\n\nInclude Q3\nDue: 2025-03-14"},
        {std::nullopt, std::nullopt, std::nullopt, "Following up on Weekly sync:\n\nSend the budget"},
        {"", "", std::nullopt, "Following up on Weekly sync:\n\nSend the budget\n\n\n\nOwner: "},
        {std::nullopt, " Ops ", "2025-03-14",
         "Following up on Weekly sync:\n\nSend the budget\n\nOwner:  Ops \nDue: 2025-03-14"},
        {"Send [01:02](#segment-a) now", std::nullopt, std::nullopt,
         "Following up on Weekly sync:\n\nSend the budget\n\nSend [01:02](#segment-a) now"},
    };
    std::vector<data::ActionItem> items;
    for (std::size_t n = 0; n < std::size(cases); ++n)
        items.push_back(item("a" + std::to_string(n), cases[n].description, cases[n].owner, cases[n].due));
    // Kept out of the table because that loop drafts for the task channel, where the same citation
    // stays in the body.
    items.push_back(item("cited", "Send [01:02](#segment-a) now", std::nullopt, std::nullopt));
    set_items(items);
    int n = 0;
    for (const auto& c : cases) {
        // Rebuilds the ids "a0", "a1" and so on in table order, matching the items made above.
        const std::string id = "a" + std::to_string(n++);
        SCOPED_TRACE(id);
        Json draft = ok("draft_from_action", {{"actionId", id}, {"channel", "task"}});
        EXPECT_EQ(draft["body"], c.body);
        EXPECT_EQ(draft["session_id"], "w");
        EXPECT_EQ(draft["action_item_id"], id);
        EXPECT_EQ(draft["channel"], "task");
        EXPECT_EQ(draft["recipient"], "");
        EXPECT_EQ(draft["subject"], "Send the budget");
        EXPECT_EQ(draft["status"], "draft");
        EXPECT_EQ(draft["due_date"], c.due ? Json(*c.due) : Json(nullptr));
    }
    // Email bodies lose their transcript citations in the store.
    EXPECT_EQ(ok("draft_from_action", {{"actionId", "cited"}, {"channel", "email"}})["body"],
              "Following up on Weekly sync:\n\nSend the budget\n\nSend now");
}

TEST_F(OutcomeCommands, DraftFromActionTakesArchivedItemsMakesNewDraftsAndReportsWhatIsMissing) {
    auto done = item("done", std::nullopt, std::nullopt, std::nullopt);
    done.status = data::ActionItemStatus::Done;
    done.completed_at = "2026-03-03T10:00:00+00:00";
    auto long_title = item("long", std::nullopt, std::nullopt, std::nullopt);
    // One character over the limit of 500. The store accepts it as an item's title; it is refused
    // only when it becomes a draft's subject.
    long_title.title = std::string(501, 't');
    set_items({done, long_title});
    ASSERT_TRUE(store().set_action_item_archived("done", true));

    Json first = ok("draft_from_action", {{"actionId", "done"}, {"channel", "email"}});
    Json second = ok("draft_from_action", {{"actionId", "done"}, {"channel", "email"}});
    // Drafting twice from one item does not reuse the first draft.
    EXPECT_NE(first["id"], second["id"]);
    EXPECT_EQ(ok("get_outcomes").size(), 2u);

    // Ids are compared with their letter case, so "DONE" does not find "done".
    EXPECT_EQ(refused("draft_from_action", {{"actionId", "DONE"}, {"channel", "email"}}), "Action no longer exists");
    EXPECT_EQ(refused("draft_from_action", {{"actionId", "done"}, {"channel", "fax"}}),
              "Choose email, calendar, or task.");
    EXPECT_EQ(refused("draft_from_action", {{"actionId", "long"}, {"channel", "task"}}),
              "Use a single-line title of 1\u2013500 characters.");
    // Still the two drafts from before: the three refusals stored nothing.
    EXPECT_EQ(ok("get_outcomes").size(), 2u);
}

TEST_F(OutcomeCommands, PassThroughCommandsAnswerTheStoresDraftsAndSentences) {
    Json created = ok("create_outcome", {{"input",
                                          {{"session_id", "w"},
                                           {"channel", "calendar"},
                                           {"subject", " Review "},
                                           {"body", "Agenda"},
                                           {"due_date", "2025-03-14"}}}});
    EXPECT_EQ(created["subject"], "Review");
    EXPECT_EQ(created["revision"], 0);

    // The copy keeps revision 0. The first save matches the stored revision and raises it to 1;
    // sending the same copy again still says 0 and is refused.
    Json edited = created;
    edited["subject"] = "Review v2";
    Json saved = ok("save_outcome", {{"draft", edited}});
    EXPECT_EQ(saved["revision"], 1);
    EXPECT_EQ(refused("save_outcome", {{"draft", edited}}),
              "This draft changed. Reload it before saving; your text has not been overwritten.");
    // The list holds the saved draft alone, so the refused save neither changed it nor added
    // another.
    EXPECT_EQ(ok("get_outcomes"), Json::array({saved}));

    Json ics = ok("prepare_calendar", {{"draft", saved}});
    ASSERT_TRUE(ics.is_string());
    const std::string text = ics;
    EXPECT_NE(text.find("SUMMARY:Review v2\r\n"), std::string::npos);
    // The end date of an all-day event is exclusive in iCalendar, so a draft due on 2025-03-14
    // ends on the 15th.
    EXPECT_NE(text.find("DTEND;VALUE=DATE:20250315\r\n"), std::string::npos);
    // Changes only this JSON copy. The refusal shows that the command reads the draft it is given,
    // as the stored one still has its date.
    saved["due_date"] = nullptr;
    EXPECT_EQ(refused("prepare_calendar", {{"draft", saved}}), "Choose a calendar date first");
    // This input lacks the body and due_date given above. Searching backwards from position 0 can
    // match only at the start, so just the sentence's beginning is fixed.
    EXPECT_EQ(refused("create_outcome", {{"input", {{"session_id", "w"}, {"channel", "task"}, {"subject", "x"}}}})
                  .rfind("invalid args `input` for command `create_outcome`", 0),
              0u);
}

}  // namespace
}  // namespace quorla::app
