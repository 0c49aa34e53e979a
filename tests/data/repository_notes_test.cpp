// Notes and summaries: optimistic saves that never overwrite on a stale version, the summary
// write with its first action items, pasted summaries, and the older summary layout.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

// The texts the user reads, written out.
constexpr std::string_view kSummaryChangedDuringGenerationText =
    "Summary changed while generation was running. Your edits were preserved; reload before regenerating.";

// Written out here instead of taken from the code under test, so a changed wording makes the tests
// fail.
constexpr const char* kNotesChanged = "Notes changed in another window. Reload the note before saving.";
constexpr const char* kPasteSize = "Paste a summary of 1–1,000,000 bytes before saving.";
// Only the beginning of the message; the reason for the refusal follows it.
constexpr const char* kPasteFailed = "Could not save the pasted summary. Reload if the summary changed: ";

// The creation time doubles as the summary's version, so tests that need a distinct version pass
// their own.
AISummary summary(std::string id, std::string content, std::string created_at = "2026-04-01T10:00:00+00:00") {
    return AISummary{std::move(id), "m1", std::move(content), "gpt-test", std::move(created_at)};
}

// Status and archived are left at their defaults, which a test below finds stored as pending and
// 0.
ActionItem item(std::string id, std::string title) {
    ActionItem a;
    a.id = std::move(id);
    a.session_id = "m1";
    a.title = std::move(title);
    a.priority = ActionPriority::High;
    a.created_at = "2026-04-01T10:00:00+00:00";
    return a;
}

class NotesTest : public StoreTest {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert_session(make_session("m1", "2026-04-01T09:00:00+00:00"), false));
    }

    // Reads the column directly, so it shows what was stored and not the Markdown that get_summary
    // may build from the older columns.
    std::string stored_content() { return raw().value("SELECT content FROM ai_summaries WHERE session_id='m1'"); }

    std::unique_ptr<Repository> store;
};

TEST_F(NotesTest, NotesSaveOnlyOverTheRevisionTheyWereEditedFrom) {
    auto saved = store->save_notes("m1", "first draft", 0);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->notes, "first draft");
    // A new meeting's notes are at revision 0 and each accepted save adds one, so the caller must
    // pass the returned revision with its next save.
    EXPECT_EQ(saved->notes_revision, 1);

    // The stored revision is now 1, so a save based on 0 is refused and the first draft stays.
    auto stale = store->save_notes("m1", "from the other window", 0);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), kNotesChanged);
    // An unknown meeting gets the same message as a stale revision; the caller cannot tell the two
    // apart.
    auto missing = store->save_notes("nope", "anything", 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kNotesChanged);

    auto now = store->get_session("m1");
    ASSERT_TRUE(now && *now);
    EXPECT_EQ((*now)->notes, "first draft");
    EXPECT_EQ((*now)->notes_revision, 1);
    // The search table must follow the notes, and the refused saves must not have reached it.
    EXPECT_EQ(raw().value("SELECT notes FROM session_search"), "first draft");
}

TEST_F(NotesTest, SummaryWriteChecksItsExpectation) {
    ASSERT_TRUE(store->save_summary_with_items_version(summary("s1", "first"), {}, SummaryExpectation::no_summary()));

    // Expecting no summary, or another version, writes nothing.
    for (const auto& expectation :
         {SummaryExpectation::no_summary(), SummaryExpectation::version("2026-04-01T10:00:00Z")}) {
        // An action item goes along so that the test can see a refused write leave no items behind
        // either. The second version names the same instant as the stored one but is spelled with
        // "Z": versions are compared as text, not as times.
        auto refused =
            store->save_summary_with_items_version(summary("s2", "second"), {item("a1", "Task")}, expectation);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kSummaryChangedDuringGenerationText);
        EXPECT_EQ(stored_content(), "first");
        EXPECT_EQ(raw().value("SELECT count(*) FROM action_items"), "0");
    }

    ASSERT_TRUE(store->save_summary_with_items_version(summary("s2", "second", "2026-04-02T10:00:00+00:00"), {},
                                                       SummaryExpectation::version("2026-04-01T10:00:00+00:00")));
    ASSERT_TRUE(store->save_summary_with_items_version(summary("s3", "third"), {}, SummaryExpectation::unchecked()));
    // A meeting has one summary, so a new one takes its place, id included.
    EXPECT_EQ(raw().value("SELECT group_concat(id) FROM ai_summaries"), "s3");  // replaced, not added
    EXPECT_EQ(raw().value("SELECT summary FROM session_search"), "third");
}

TEST_F(NotesTest, OnlyAMeetingsFirstSummaryBringsActionItems) {
    ASSERT_TRUE(store->save_summary_with_items_version(
        summary("s1", "text"), {item("a1", "Send deck"), item("a2", "Book room")}, SummaryExpectation::unchecked()));
    auto items = store->get_action_items("m1", std::nullopt);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    // Joins three columns into one value: priority "high", status "pending" and archived 0.
    EXPECT_EQ(raw().value("SELECT priority || status || archived FROM action_items WHERE id='a1'"), "highpending0");

    // Archived items count as existing ones: the next summary brings none.
    raw().exec("UPDATE action_items SET status='done', archived=1");
    ASSERT_TRUE(store->save_summary_with_items_version(summary("s2", "again"), {item("a3", "Duplicate")},
                                                       SummaryExpectation::unchecked()));
    // The inner query sorts the ids because group_concat promises no order by itself.
    EXPECT_EQ(raw().value("SELECT group_concat(id) FROM (SELECT id FROM action_items ORDER BY id)"), "a1,a2");
    EXPECT_EQ(stored_content(), "again");
}

TEST_F(NotesTest, OlderLayoutReadsAsMarkdown) {
    struct Case {
        const char* name;
        const char* content;  // SQL literal
        const char* overview;
        const char* points;
        const char* items;
        const char* markdown;
    };
    // Content that is NULL or empty is built from the older columns. A section whose list is not
    // JSON, is empty or holds a single non-string is left out whole, so ["P1",2] does not even
    // keep P1. Content of two spaces is not empty and is returned as it stands.
    const Case cases[] = {
        {"all parts", "NULL", "S", R"(["P1","P2"])", R"(["I"])",
         "### Meeting Overview\n\nS\n\n### Key Discussion Points\n\n- P1\n- P2\n\n### Action Items\n\n- [ ] I\n"},
        {"points not JSON", "''", "S", "not json", R"(["I"])",
         "### Meeting Overview\n\nS\n\n### Action Items\n\n- [ ] I\n"},
        {"points not all strings", "NULL", "S", R"(["P1",2])", "[]", "### Meeting Overview\n\nS\n"},
        {"current layout, empty", "''", "", "[]", "[]", "### Meeting Overview\n\n\n"},
        {"spaces are content", "'  '", "S", R"(["P1"])", "[]", "  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw().exec("DELETE FROM ai_summaries");
        // The content is inserted without quotes because it is already an SQL literal, which
        // allows NULL. The other parts are put in quotes as they are, so a case text must not
        // contain a single quote.
        raw().exec(std::string("INSERT INTO ai_summaries (id, session_id, summary, talking_points, action_items, "
                               "model_used, created_at, content) VALUES ('old', 'm1', '") +
                   c.overview + "', '" + c.points + "', '" + c.items + "', 'gpt-4', '2025-01-01T00:00:00+00:00', " +
                   c.content + ")");
        auto read = store->get_summary("m1");
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(*read);
        EXPECT_EQ((*read)->content, c.markdown);
        EXPECT_EQ((*read)->model_used, "gpt-4");
    }
    EXPECT_EQ(raw().value("SELECT typeof(content) FROM ai_summaries"), "text");  // nothing written back
    // A meeting without a summary is a successful read holding nothing.
    auto none = store->get_summary("other");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(NotesTest, PastedSummariesWithinTheSizeAndVersionRules) {
    // One byte over the limit, empty, and only whitespace. The last includes U+3000, the
    // ideographic space, so the blank check must know more than ASCII spaces.
    for (std::string refused : {std::string(1'000'001, 'x'), std::string(), std::string(" \n\t\u3000")}) {
        auto result = store->import_assistant_summary("m1", refused, "Claude (pasted)", std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kPasteSize);
    }
    // The text itself is acceptable here, so the refusal is about the meeting and has its own
    // message.
    auto missing = store->import_assistant_summary("nope", "text", "Claude (pasted)", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Meeting no longer exists");

    // Exactly at the limit. The first character is replaced because a text of nothing but spaces
    // would be refused as blank, while the trailing spaces show whether anything is trimmed.
    std::string largest(1'000'000, ' ');
    largest[0] = '#';
    auto first = store->import_assistant_summary("m1", largest, "Claude (pasted)", std::nullopt);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->content, largest);  // stored as pasted, not trimmed
    EXPECT_EQ(first->model_used, "Claude (pasted)");
    EXPECT_EQ(stored_content().size(), largest.size());

    // Without a version the meeting must have no summary.
    auto again = store->import_assistant_summary("m1", "newer", "ChatGPT (pasted)", std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::string(kPasteFailed) + std::string(kSummaryChangedDuringGenerationText));

    // The created_at returned by the first import is the version that allows it to be replaced.
    auto replaced = store->import_assistant_summary("m1", "newer", "ChatGPT (pasted)", first->created_at);
    ASSERT_TRUE(replaced) << replaced.error();
    // A paste makes a new summary with its own id, whereas an edit keeps the id.
    EXPECT_NE(replaced->id, first->id);
    EXPECT_EQ(stored_content(), "newer");
}

TEST_F(NotesTest, SummaryEditsNeedTheVersionTheyStartedFrom) {
    ASSERT_TRUE(store->save_summary_with_items_version(summary("s1", "draft"), {}, SummaryExpectation::unchecked()));
    auto edited = store->edit_summary("m1", "s1", "final", "2026-04-01T10:00:00+00:00");
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(edited->content, "final");
    EXPECT_EQ(edited->id, "s1");
    // The edit moves created_at on, and with it the version. Without that, a second window still
    // holding the old version could overwrite the edit.
    EXPECT_NE(edited->created_at, "2026-04-01T10:00:00+00:00");

    struct Case {
        const char* summary_id;
        const char* version;
    };
    // Each case gets one half wrong: the right id with the outdated version, then the current
    // version with another id. The second holds a pointer into edited, which must outlive the
    // loop.
    for (auto c : {Case{"s1", "2026-04-01T10:00:00+00:00"}, Case{"other", edited->created_at.c_str()}}) {
        auto stale = store->edit_summary("m1", c.summary_id, "overwrite", c.version);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error(), "Summary changed. Reload it before saving.");
    }
    EXPECT_EQ(stored_content(), "final");
}

}  // namespace
}  // namespace quorla::data::testing
