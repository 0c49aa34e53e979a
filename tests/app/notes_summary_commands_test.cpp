// Notes and summary editing through the real dispatcher and a real store: optimistic versions,
// size limits, pasted-summary labels and which failures get a prefix.
#include <gtest/gtest.h>

#include "app/store_commands_fixture.h"

namespace quorla::app {
namespace {

using testing::StoreCommands;

// The tests work on meeting "m1", whose notes start at revision 0. `ok` yields a command's answer
// and `refused` its error text; the stored state is then read back to show what a command really
// changed.
class NotesAndSummaries : public StoreCommands {
protected:
    // A generated summary with one action item, as a cloud run would leave it.
    data::AISummary add_generated_summary() {
        // Writes straight to the store, past the commands. Callers use the returned `created_at`
        // as the `expectedDate` of their first edit or paste, because that timestamp serves as the
        // summary's version.
        data::AISummary summary{.id = "sum-1",
                                .session_id = "m1",
                                .content = "## Generated",
                                .model_used = "gpt-x",
                                .created_at = "2026-05-01T10:00:00+00:00"};
        data::ActionItem item{
            .id = "a1", .session_id = "m1", .title = "Send the deck", .created_at = "2026-05-01T10:00:00+00:00"};
        // `unchecked()` saves without comparing versions. `EXPECT_TRUE` is used because the
        // `ASSERT_` macros cannot be used in a function that returns a value.
        EXPECT_TRUE(store().save_summary_with_items_version(summary, {item}, data::SummaryExpectation::unchecked()));
        return summary;
    }

    std::string stored_notes() {
        auto meeting = store().get_session("m1");
        // A failed read and a missing meeting both give the marker text, so neither can be
        // mistaken for notes that were saved empty.
        return meeting && *meeting ? (*meeting)->notes : "<no meeting>";
    }
};

TEST_F(NotesAndSummaries, NotesSaveAsSentAndRaiseTheRevision) {
    // The caller sends the revision it last read. If it matches the stored one, the save goes
    // through and the answer carries the next number, here 0 to 1.
    Json saved = ok("save_meeting_notes", {{"sessionId", "m1"}, {"text", "  Agenda\n"}, {"revision", 0}});
    EXPECT_EQ(saved["id"], "m1");
    EXPECT_EQ(saved["notes"], "  Agenda\n");  // not trimmed
    EXPECT_EQ(saved["notes_revision"], 1);

    // A second window still holding revision 0 loses, and the first text stays.
    EXPECT_EQ(refused("save_meeting_notes", {{"sessionId", "m1"}, {"text", "Other"}, {"revision", 0}}),
              "Notes changed in another window. Reload the note before saving.");
    EXPECT_EQ(stored_notes(), "  Agenda\n");

    // The limit is in bytes, inclusive.
    const std::string limit(1'000'000, 'n');
    // Revision 1 is still current here, which shows that the refused save above did not raise it.
    EXPECT_EQ(ok("save_meeting_notes", {{"sessionId", "m1"}, {"text", limit}, {"revision", 1}})["notes_revision"], 2);
    // Empty notes are a valid save, so a user can clear them; a pasted summary, in contrast, may
    // not be empty.
    EXPECT_EQ(ok("save_meeting_notes", {{"sessionId", "m1"}, {"text", ""}, {"revision", 2}})["notes"], "");
    EXPECT_EQ(stored_notes(), "");
}

TEST_F(NotesAndSummaries, NotesRefusalsChangeNothing) {
    // Brings the notes to revision 1. The size cases below send 1 and so can fail only on size,
    // while 0 is stale and 7 is ahead.
    ok("save_meeting_notes", {{"sessionId", "m1"}, {"text", "Kept"}, {"revision", 0}});
    std::string three_byte_chars;
    // At 400,000 characters the text would pass a limit counted in characters; only a count of
    // bytes refuses it.
    for (int i = 0; i < 400'000; ++i) three_byte_chars += "\xE2\x82\xAC";  // 1,200,000 bytes
    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    // The revision must be equal, not merely recent enough: 7 is refused just as 0 is.
    const Case cases[] = {
        {"one byte over",
         {{"sessionId", "m1"}, {"text", std::string(1'000'001, 'n')}, {"revision", 1}},
         "Notes are too large"},
        {"bytes, not characters",
         {{"sessionId", "m1"}, {"text", three_byte_chars}, {"revision", 1}},
         "Notes are too large"},
        {"stale revision",
         {{"sessionId", "m1"}, {"text", "x"}, {"revision", 0}},
         "Notes changed in another window. Reload the note before saving."},
        {"revision from the future",
         {{"sessionId", "m1"}, {"text", "x"}, {"revision", 7}},
         "Notes changed in another window. Reload the note before saving."},
        // An unknown meeting is indistinguishable from a stale revision in the one statement.
        {"unknown meeting",
         {{"sessionId", "nope"}, {"text", "x"}, {"revision", 0}},
         "Notes changed in another window. Reload the note before saving."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused("save_meeting_notes", c.args), c.error);
        EXPECT_EQ(stored_notes(), "Kept");
    }
}

TEST_F(NotesAndSummaries, NotesStayEditableWhileTheMeetingRecords) {
    add_meeting("live");
    // The meeting is marked as recording both in the store and in the shared recording state, so
    // the save is tried against both.
    ASSERT_TRUE(store().set_session_status("live", "recording", std::nullopt));
    {
        // The inner block releases the lock before the command runs. Held any longer, it would
        // block a command that takes the same lock.
        auto recording = state().recording->lock();
        recording->is_recording = true;
        recording->current_session = "live";
        recording->busy_sessions.insert("live");
    }
    EXPECT_EQ(ok("save_meeting_notes", {{"sessionId", "live"}, {"text", "Live notes"}, {"revision", 0}})["notes"],
              "Live notes");
}

TEST_F(NotesAndSummaries, ReadingASummaryThatIsNotThereAnswersNull) {
    // A meeting without a summary and a meeting that does not exist give the same null answer, and
    // neither is an error.
    EXPECT_TRUE(ok("get_summary", {{"sessionId", "m1"}}).is_null());
    EXPECT_TRUE(ok("get_summary", {{"sessionId", "nope"}}).is_null());
}

TEST_F(NotesAndSummaries, AnEditKeepsIdAndModelAndBecomesTheNextVersion) {
    const auto generated = add_generated_summary();
    Json read = ok("get_summary", {{"sessionId", "m1"}});
    // Comparing the dumped text checks each field and the key order against the summary that was
    // stored.
    EXPECT_EQ(read.dump(), Json(generated).dump());

    // An edit rewrites the summary in place: id and model stay, the content is kept with its
    // spaces, and `created_at` changes.
    Json edited = ok(
        "save_edited_summary",
        {{"sessionId", "m1"}, {"summaryId", "sum-1"}, {"content", " Mine "}, {"expectedDate", generated.created_at}});
    EXPECT_EQ(edited["id"], "sum-1");
    EXPECT_EQ(edited["model_used"], "gpt-x");
    EXPECT_EQ(edited["content"], " Mine ");
    // The timestamp has to change, or a second window holding the old one could overwrite this
    // edit unnoticed.
    EXPECT_NE(edited["created_at"], generated.created_at);
    EXPECT_EQ(ok("get_summary", {{"sessionId", "m1"}}), edited);

    // The version the first edit replaced is stale now; the one it answered is current.
    EXPECT_EQ(
        refused(
            "save_edited_summary",
            {{"sessionId", "m1"}, {"summaryId", "sum-1"}, {"content", "Late"}, {"expectedDate", generated.created_at}}),
        "Summary changed. Reload it before saving.");
    // Succeeds with the date the first edit answered, which also shows that the refused "Late"
    // edit left the version alone.
    ok("save_edited_summary",
       {{"sessionId", "m1"}, {"summaryId", "sum-1"}, {"content", "Again"}, {"expectedDate", edited["created_at"]}});
}

TEST_F(NotesAndSummaries, AnEmptyEditReadsBackRenderedFromTheOlderColumns) {
    const auto generated = add_generated_summary();
    // Empty content is accepted, but the answer does not echo it: it already holds the text
    // rendered in its place.
    Json edited =
        ok("save_edited_summary",
           {{"sessionId", "m1"}, {"summaryId", "sum-1"}, {"content", ""}, {"expectedDate", generated.created_at}});
    const std::string content = edited["content"];
    EXPECT_TRUE(content.starts_with("### Meeting Overview")) << content;
    // A later read must give the same text as the answer, so the page shows the same summary after
    // a reload.
    EXPECT_EQ(ok("get_summary", {{"sessionId", "m1"}})["content"], content);
}

TEST_F(NotesAndSummaries, EditRefusalsKeepTheStoredSummary) {
    const auto generated = add_generated_summary();
    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    // Builds the full argument set, so each case can depart from a valid edit in one respect:
    // size, date, summary id or meeting.
    auto edit = [&](const char* session, const char* summary, std::string content, std::string date) {
        return Json{{"sessionId", session},
                    {"summaryId", summary},
                    {"content", std::move(content)},
                    {"expectedDate", std::move(date)}};
    };
    const Case cases[] = {
        {"too large", edit("m1", "sum-1", std::string(1'000'001, 's'), generated.created_at), "Summary is too large"},
        {"stale date", edit("m1", "sum-1", "x", "2026-01-01T00:00:00+00:00"),
         "Summary changed. Reload it before saving."},
        {"other summary id", edit("m1", "sum-2", "x", generated.created_at),
         "Summary changed. Reload it before saving."},
        {"other meeting", edit("m2", "sum-1", "x", generated.created_at), "Summary changed. Reload it before saving."},
    };
    // The edit after this loop still sends the original date, so it would be refused if any of
    // these cases had moved the version.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused("save_edited_summary", c.args), c.error);
        // Reads "m1" even after the case aimed at "m2", to show that an edit sent to the wrong
        // meeting does not reach this summary.
        EXPECT_EQ(ok("get_summary", {{"sessionId", "m1"}})["content"], "## Generated");
    }
    // Exactly the limit is accepted.
    ok("save_edited_summary", edit("m1", "sum-1", std::string(1'000'000, 's'), generated.created_at));
}

TEST_F(NotesAndSummaries, APasteIsLabelledByItsAssistantAndStoredUntrimmed) {
    // A null `expectedDate` states that the caller saw no summary, which holds for a fresh
    // meeting. The client key is turned into the label stored as the model, "chatgpt" into
    // "ChatGPT (pasted)".
    Json pasted =
        ok("save_assistant_summary",
           {{"sessionId", "m1"}, {"content", "  From chat \n"}, {"client", "chatgpt"}, {"expectedDate", nullptr}});
    EXPECT_EQ(pasted["model_used"], "ChatGPT (pasted)");
    EXPECT_EQ(pasted["content"], "  From chat \n");
    EXPECT_EQ(pasted["session_id"], "m1");
    EXPECT_EQ(ok("get_summary", {{"sessionId", "m1"}}), pasted);

    // The next paste names the version it replaces and gets a new id.
    Json again = ok("save_assistant_summary", {{"sessionId", "m1"},
                                               {"content", "From Claude"},
                                               {"client", "claude"},
                                               {"expectedDate", pasted["created_at"]}});
    EXPECT_EQ(again["model_used"], "Claude (pasted)");
    // Unlike an edit, which keeps the id, a paste counts as a new summary.
    EXPECT_NE(again["id"], pasted["id"]);
}

TEST_F(NotesAndSummaries, APasteLeavesTheActionItemsAlone) {
    const auto generated = add_generated_summary();
    // The paste replaces the summary that item "a1" was saved with, yet the item must survive.
    ok("save_assistant_summary",
       {{"sessionId", "m1"}, {"content", "Pasted"}, {"client", "claude"}, {"expectedDate", generated.created_at}});
    auto items = store().get_action_items("m1", std::nullopt);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().id, "a1");
}

TEST_F(NotesAndSummaries, PasteRefusals) {
    const auto generated = add_generated_summary();
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    // `date` is a `Json` so that a case can pass null, meaning no summary expected, as well as a
    // timestamp.
    auto paste = [](const char* session, std::string content, Json date) {
        return Json{{"sessionId", session},
                    {"content", std::move(content)},
                    {"client", "chatgpt"},
                    {"expectedDate", std::move(date)}};
    };
    // The text before the colon is the paste command's own prefix and the rest is the reason for
    // the refused save. The injected failure in the last test gets the same prefix.
    const std::string mismatch =
        "Could not save the pasted summary. Reload if the summary changed: Summary changed while generation was "
        "running. Your edits were preserved; reload before regenerating.";
    // White space alone is refused although its 4 bytes are within the limit, while text with
    // surrounding spaces is stored as sent. The size, blank and unknown-meeting refusals carry no
    // prefix.
    const Case cases[] = {
        {"only white space", paste("m1", " \n\t ", generated.created_at),
         "Paste a summary of 1–1,000,000 bytes before saving."},
        {"empty", paste("m1", "", generated.created_at), "Paste a summary of 1–1,000,000 bytes before saving."},
        {"one byte over", paste("m1", std::string(1'000'001, 'p'), generated.created_at),
         "Paste a summary of 1–1,000,000 bytes before saving."},
        {"unknown meeting", paste("nope", "x", nullptr), "Meeting no longer exists"},
        {"a summary exists but none was expected", paste("m1", "x", nullptr), mismatch},
        {"stale version", paste("m1", "x", "2026-01-01T00:00:00+00:00"), mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused("save_assistant_summary", c.args), c.error);
        // Checking the id is enough, because a paste that went through would have brought a new
        // one.
        EXPECT_EQ(ok("get_summary", {{"sessionId", "m1"}})["id"], "sum-1");
    }
}

TEST_F(NotesAndSummaries, StoreFailuresAndTheirPrefixes) {
    // The summary has to be stored before the failures are set up, or this insert would fail too.
    const auto generated = add_generated_summary();
    fail_writes("sessions", "UPDATE");
    fail_writes("ai_summaries", "UPDATE");
    fail_writes("ai_summaries", "INSERT");
    // Notes and edits pass the store's reason on unchanged, whereas the paste puts its prefix in
    // front of the same reason.
    EXPECT_EQ(refused("save_meeting_notes", {{"sessionId", "m1"}, {"text", "x"}, {"revision", 0}}), "injected failure");
    EXPECT_EQ(
        refused(
            "save_edited_summary",
            {{"sessionId", "m1"}, {"summaryId", "sum-1"}, {"content", "x"}, {"expectedDate", generated.created_at}}),
        "injected failure");
    EXPECT_EQ(
        refused("save_assistant_summary",
                {{"sessionId", "m1"}, {"content", "x"}, {"client", "chatgpt"}, {"expectedDate", generated.created_at}}),
        "Could not save the pasted summary. Reload if the summary changed: injected failure");
    // The injected failures affect writes only, so the table is dropped to make a read fail. This
    // comes last because the earlier steps need the table.
    raw_sql("DROP TABLE ai_summaries;");
    EXPECT_EQ(refused("get_summary", {{"sessionId", "m1"}}), "Failed to get summary: no such table: ai_summaries");
}

}  // namespace
}  // namespace quorla::app
