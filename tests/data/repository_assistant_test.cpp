// Assistant runs: the snapshot and its fingerprint (checked against an independent hash of the
// same document), the answer checks, the commit that refuses once anything changed, and the
// material for drafting a follow-up email.

#include <cstdio>
#include <fstream>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assistant_seed.h"
#include "data/assistant_snapshot.h"

namespace quorla::data::testing {
namespace {

// Drives one store through an assistant run: a snapshot is taken from a meeting's rows, an answer
// is checked against it, and the commit goes through only while the stored rows still match that
// snapshot. The fixture keeps the store open while the tests plant states and read results over
// separate raw connections to the same file. A derived fixture adds citations and an action item
// for the reads that feed an email draft. Order matters in most tests: rows first, then the
// snapshot, then the change, then the commit.
constexpr const char* kChangedWhileWorking =
    "The meeting or summary changed while the assistant was working. Your edits were kept; summarize again when ready.";
constexpr const char* kChangedBeforeStart =
    "The meeting or privacy settings changed. Review them before summarizing again.";
constexpr const char* kOversized =
    "The assistant returned an incomplete or oversized summary. Your saved work was kept.";
constexpr const char* kBadItem = "The assistant returned an invalid action item. Your saved work was kept.";
constexpr const char* kBadDeadline = "The assistant returned an invalid deadline. Your saved work was kept.";
constexpr const char* kUnknownCitation =
    "The generated summary cited a transcript segment that does not exist. Your previous summary was preserved.";
constexpr const char* kOpenEmailDraft = "Open a saved email draft linked to an action item.";

// The default text cites s1, which exists both in the fixture's rows and in the hand-built
// snapshot of the result checks, so a test that varies something else is not refused for its
// citation.
data::SummaryResult answer(std::string content = "## Summary\nShipped. (#segment-s1)") {
    data::SummaryResult r;
    r.content = std::move(content);
    return r;
}

// Description, assignee and due date stay unset here, and the commit stores such fields as NULL.
// The priority must be lower case: "High" is refused further down.
data::ExtractedActionItem extracted(std::string title, std::string priority = "medium") {
    data::ExtractedActionItem item;
    item.title = std::move(title);
    item.priority = std::move(priority);
    return item;
}

// Runs `script` with python3 and returns its standard output without the final line break.
std::string run_python(const std::filesystem::path& script) {
    // The quotes keep a path with spaces in one argument. Folding the error stream into the output
    // means a Python traceback reaches the caller's failure message.
    const std::string command = "python3 '" + script.string() + "' 2>&1";
    // The deleter closes the pipe on every return and is skipped for a null pointer. The exit
    // status is not looked at, so the caller has to judge the run by its output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "<python3 could not start>";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Each test starts with an open store and one finished meeting, m1, holding two final segments.
// The speaker of s2 has an id but no stored name, so naming that speaker later counts as a change
// to the meeting.
class AssistantTest : public StoreTest {
protected:
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        auto r = raw();
        // The title has the placeholder form that a commit may replace with a suggestion; the
        // title tests depend on it.
        add_ready_meeting(r, "m1", "Recording 2026-03-02 09:00");
        add_segment(r, "m1", "s1", 0, "We shipped the release.");
        add_segment(r, "m1", "s2", 1000, "Ana sends the deck.", true, "spk1");
    }

    // A failed snapshot is recorded as a test failure and an empty one returned, so the caller
    // never dereferences an error. The streamed error() is evaluated only when the check fails.
    AssistantSnapshot take(const std::string& id = "m1") {
        auto snapshot = store->assistant_snapshot(id);
        EXPECT_TRUE(snapshot) << snapshot.error();
        return snapshot ? *snapshot : AssistantSnapshot{};
    }

    std::unique_ptr<Repository> store;
};

TEST_F(AssistantTest, FingerprintIsTheSha256OfTheCompactDocument) {
    {
        auto r = raw();
        // Quotes, a backslash, a tab, non-ASCII characters and a bare control byte are where JSON
        // writers differ, so a wrong escape in the hashed document would change the hash.
        add_ready_meeting(r, "m2", "Roadmap \"Q3\" \\ review\t\xE2\x80\x94 \xE2\x9C\x93\x01");
        auto notes = r.db().prepare("UPDATE sessions SET notes=?1,notes_revision=3 WHERE id='m2'");
        ASSERT_TRUE(notes);
        ASSERT_TRUE(notes->bind(1, std::string_view("line one\nline two\x1f")).run());
        r.exec(
            "INSERT INTO meeting_cloud_controls(session_id,mode,include_notes,revision) VALUES('m2','automatic',0,2)");
        // The insertion order differs from the expected one. Sorting by start and then id gives
        // s-c (500), s-a (1000), s-b (1000); the live caption at 200 would come first if it were
        // not filtered out.
        add_segment(r, "m2", "s-b", 1000, "Hello \"there\"", true, "spk1");
        add_segment(r, "m2", "s-a", 1000, "Same start, lower id", true, "spk2");
        add_segment(r, "m2", "s-c", 500, "First\a");
        add_segment(r, "m2", "live", 200, "a live caption", false);
        r.exec("UPDATE transcript_segments SET revision=4 WHERE id='s-b'");
        // The name for spk2 belongs to m1. Segment s-a of m2 uses the same speaker id and must
        // still come out without a name, so the lookup has to match meeting and speaker together.
        r.exec("INSERT INTO session_speakers VALUES('m2','spk1','Ana \xC3\x91'),('m1','spk2','Other meeting')");
        add_summary(r, "m2", "Summary", "gpt-test", "2026-03-02T11:00:00+00:00");
    }
    // The document spelled out by hand and hashed by another JSON writer.
    const auto script = dir() / "fingerprint.py";
    std::ofstream(script) << R"py(import hashlib, json
seg = lambda i, start, text, spk, name, rev: {"id": i, "session_id": "m2", "start_ms": start, "end_ms": start + 900,
    "text": text, "is_final": True, "speaker_id": spk, "speaker_name": name, "revision": rev}
doc = {
    "meeting": ["Roadmap \"Q3\" \\ review\t\u2014 \u2713\x01", "2026-03-02T09:00:00+00:00",
                "line one\nline two\x1f", 3, "ready"],
    "controls": ["automatic", False, 2],
    "segments": [seg("s-c", 500, "First\x07", None, None, 0), seg("s-a", 1000, "Same start, lower id", "spk2", None, 0),
                 seg("s-b", 1000, "Hello \"there\"", "spk1", "Ana \u00d1", 4)],
    "summary": "2026-03-02T11:00:00+00:00",
}
print(hashlib.sha256(json.dumps(doc, separators=(",", ":"), ensure_ascii=False).encode("utf-8")).hexdigest())
)py";
    const std::string expected = run_python(script);
    // The pattern must match the whole output, so a missing interpreter or a script error is
    // reported as such and not as a wrong fingerprint.
    ASSERT_THAT(expected, ::testing::MatchesRegex("[0-9a-f]{64}")) << "python3 oracle failed: " << expected;

    auto snapshot = take("m2");
    EXPECT_EQ(snapshot.fingerprint, expected);
    // The controls leave the notes out of what the assistant sees, not out of the fingerprint.
    EXPECT_EQ(snapshot.notes, "");
    ASSERT_EQ(snapshot.segments.size(), 3u);
    EXPECT_EQ(snapshot.segments[0].id, "s-c");
    EXPECT_EQ(snapshot.segments[2].speaker_name, "Ana \xC3\x91");
    EXPECT_EQ(snapshot.segments[1].speaker_name, std::nullopt);
}

TEST_F(AssistantTest, DefaultControlsStoredOrNotGiveTheSameFingerprint) {
    const auto without_row = take();
    EXPECT_EQ(without_row.notes, "");  // empty notes, included
    // The row spells out the values that apply when there is none: manual, notes included,
    // revision 0. Storing it is therefore no change, and the snapshot taken before it still counts
    // as current. A save through the store differs, because it raises the revision.
    raw().exec("INSERT INTO meeting_cloud_controls(session_id,mode,include_notes,revision) VALUES('m1','manual',1,0)");
    EXPECT_EQ(take().fingerprint, without_row.fingerprint);
    EXPECT_TRUE(store->ensure_assistant_snapshot_current(without_row));
}

TEST_F(AssistantTest, SnapshotRefusesMeetingsAnAssistantMayNotSummarize) {
    struct Case {
        const char* name;
        const char* setup_sql;
        const char* session;
        const char* error;
    };
    // Each setup breaks one condition of an otherwise acceptable meeting. The first case needs no
    // setup, only an unknown id, so it runs a harmless statement.
    const Case cases[] = {
        {"missing", "SELECT 1", "nope", "Meeting no longer exists"},
        {"processing", "UPDATE sessions SET status='processing'", "m1",
         "Wait for the transcript to finish before summarizing."},
        {"local only", "INSERT INTO meeting_cloud_controls(session_id,mode) VALUES('m1','local_only')", "m1",
         "AI is off for this meeting. Change it in Advanced summary settings to summarize."},
        {"only live captions", "UPDATE transcript_segments SET is_final=0", "m1",
         "No final transcript is available yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = raw();
        r.exec(c.setup_sql);
        auto snapshot = store->assistant_snapshot(c.session);
        ASSERT_FALSE(snapshot);
        EXPECT_EQ(snapshot.error(), c.error);
        // Undoes whatever the case changed; otherwise a later case could be refused for an earlier
        // one's reason.
        r.exec(
            "UPDATE sessions SET status='ready'; UPDATE transcript_segments SET is_final=1; "
            "DELETE FROM meeting_cloud_controls");
    }
}

TEST(AssistantResult, ChecksRunInOrderAndStopAtTheFirstFailure) {
    AssistantSnapshot snapshot;
    // The checks need no database, only a snapshot whose segment ids decide which citations
    // resolve. Here s1 does and s9 does not.
    snapshot.segments.push_back(TranscriptSegment{.id = "s1"});
    auto with_item = [](data::ExtractedActionItem item) {
        auto r = answer();
        r.action_items.push_back(std::move(item));
        return r;
    };
    auto dated = [](std::string due) {
        auto item = extracted("Send deck");
        item.suggested_due_date = std::move(due);
        return item;
    };
    auto described = [](std::size_t bytes) {
        auto item = extracted("Send deck");
        item.description = std::string(bytes, 'd');
        return item;
    };
    auto assigned = [](std::size_t bytes) {
        auto item = extracted("Send deck");
        item.assigned_to = std::string(bytes, 'a');
        return item;
    };
    auto many = [](std::size_t count) {
        auto r = answer();
        r.action_items.assign(count, extracted("Follow up"));
        return r;
    };
    // Breaks two rules at once. The expected error is the one for the item, which shows that the
    // title is checked before the date.
    auto blank_and_badly_dated = extracted(" \t ");
    blank_and_badly_dated.suggested_due_date = "2025-02-30";

    struct Case {
        const char* name;
        data::SummaryResult result;
        const char* error;  // null when accepted
    };
    // Neighbouring values pin the limits as inclusive: 1,000,000 bytes of content, 200 items, 500
    // bytes of title and 50,000 of description pass, and one more of each is refused. Dates need
    // both the shape and a real day: 2024-02-29 passes, 2025-02-30 has the shape but no such day,
    // and 2025-2-3 lacks the zeros.
    const Case cases[] = {
        {"plain", answer("Shipped."), nullptr},
        {"blank", answer(" \n\t "), kOversized},
        {"over a megabyte", answer(std::string(1'000'001, 'x')), kOversized},
        {"a megabyte", answer(std::string(1'000'000, 'x')), nullptr},
        {"200 items", many(200), nullptr},
        {"201 items", many(201), kOversized},
        {"unknown citation", answer("See (#segment-s9)."), kUnknownCitation},
        {"open citation", answer("See (#segment-s1"),
         "The generated summary contains an incomplete transcript citation"},
        {"blank title and bad date", with_item(blank_and_badly_dated), kBadItem},
        {"title of 500 bytes", with_item(extracted(std::string(500, 't'))), nullptr},
        {"title of 501 bytes", with_item(extracted(std::string(501, 't'))), kBadItem},
        {"description of 50,001 bytes", with_item(described(50'001)), kBadItem},
        {"description of 50,000 bytes", with_item(described(50'000)), nullptr},
        {"assignee of 501 bytes", with_item(assigned(501)), kBadItem},
        {"capitalised priority", with_item(extracted("Send deck", "High")), kBadItem},
        {"leap day", with_item(dated("2024-02-29")), nullptr},
        {"30 February", with_item(dated("2025-02-30")), kBadDeadline},
        {"no leading zeros", with_item(dated("2025-2-3")), kBadDeadline},
        {"other pattern", with_item(dated("03.02.2025")), kBadDeadline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = assistant::validate_result(c.result, snapshot);
        if (c.error) {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), c.error);
        } else {
            EXPECT_TRUE(checked) << checked.error();
        }
    }
}

TEST_F(AssistantTest, CommitStoresSummaryFirstItemsAndSuggestedTitle) {
    const auto snapshot = take();
    // The spaces around the content are stored as they came, as are those around the first item's
    // title. Only the suggested meeting title is trimmed.
    auto result = answer("  ## Summary\nShipped. (#segment-s2)  ");
    result.suggested_title = "  Release review  ";
    auto item = extracted(" Send deck ", "high");
    item.description = "Attach the slides (#segment-s2)";
    item.suggested_due_date = "2026-03-09";
    result.action_items = {item, extracted("Book room", "low")};

    auto saved = store->commit_assistant_summary(snapshot, result, ai::AssistantClient::Claude);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->content, result.content);
    EXPECT_EQ(saved->model_used, "Claude account (Claude Code)");

    auto r = raw();
    // The text goes into the content column alone; the summary column stays empty and the two list
    // columns hold empty JSON lists.
    EXPECT_EQ(r.rows("SELECT id,summary,talking_points,action_items,content,model_used,created_at FROM ai_summaries"),
              (std::vector<std::vector<std::string>>{
                  {saved->id, "", "[]", "[]", result.content, "Claude account (Claude Code)", saved->created_at}}));
    // Row order shows that the items are inserted in the order of the answer. Fields the answer
    // left out are NULL, and each new item starts as pending.
    EXPECT_EQ(r.rows("SELECT title,description,assigned_to,due_date,priority,status FROM action_items ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{
                  {" Send deck ", "Attach the slides (#segment-s2)", "NULL", "2026-03-09", "high", "pending"},
                  {"Book room", "NULL", "NULL", "NULL", "low", "pending"}}));
    // Both items carry the summary's own creation time, so the three rows share one stamp.
    EXPECT_EQ(r.value("SELECT count(*) FROM action_items WHERE created_at='" + saved->created_at + "'"), "2");
    EXPECT_EQ(r.value("SELECT title FROM sessions WHERE id='m1'"), "Release review");
    EXPECT_EQ(r.value("SELECT summary FROM session_search WHERE session_id='m1'"), result.content);

    // The committed summary makes the old snapshot stale, and a second commit refuses.
    auto again = store->commit_assistant_summary(snapshot, answer(), ai::AssistantClient::ChatGpt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kChangedWhileWorking);
}

TEST_F(AssistantTest, CommitRefusesOnceTheMeetingChanged) {
    struct Case {
        const char* name;
        // Receives the store for edits made through its methods and the raw connection for rows
        // planted directly. It returns nothing, as the ASSERT macros inside the lambdas require.
        std::function<void(Repository&, RawDb&)> change;
    };
    // Together the cases touch each part of the fingerprinted document: summary time, segments,
    // speaker names, notes, controls and title. Saving the controls with the same values still
    // counts, because the save moves their revision from 0 to 1.
    const Case cases[] = {
        {"pasted summary",
         [](Repository& s, RawDb&) {
             ASSERT_TRUE(s.import_assistant_summary("m1", "Pasted.", "ChatGPT (pasted)", std::nullopt));
         }},
        {"generated summary",
         [](Repository& s, RawDb&) {
             ASSERT_TRUE(s.save_summary_with_items_version(
                 AISummary{"x", "m1", "Other run.", "gpt-test", "2026-03-02T12:00:00+00:00"}, {},
                 SummaryExpectation::unchecked()));
         }},
        {"edited segment", [](Repository& s, RawDb&) { ASSERT_TRUE(s.edit_segment("s1", "We slipped.", 0)); }},
        {"new final segment", [](Repository&, RawDb& r) { add_segment(r, "m1", "s3", 2000, "One more thing."); }},
        {"renamed speaker", [](Repository& s, RawDb&) { ASSERT_TRUE(s.rename_speaker("m1", "spk1", "Ana")); }},
        {"notes", [](Repository& s, RawDb&) { ASSERT_TRUE(s.save_notes("m1", "private", 0)); }},
        {"controls saved unchanged",
         [](Repository& s, RawDb&) { ASSERT_TRUE(s.save_meeting_cloud_controls("m1", MeetingCloudControls{})); }},
        {"renamed meeting", [](Repository& s, RawDb&) { ASSERT_TRUE(s.rename_session("m1", "Renamed")); }},
    };
    // Title, summary and the number of action items: what a refused commit must leave alone.
    const std::string kState =
        "SELECT title,(SELECT group_concat(id||'|'||content||'|'||created_at) FROM ai_summaries),"
        "(SELECT count(*) FROM action_items) FROM sessions WHERE id='m1'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The meeting is built anew for each case, so that one change does not carry over into the
        // next. The old rows have to go first, since the same ids are inserted again.
        ASSERT_TRUE(store->delete_session("m1"));
        auto r = raw();
        add_ready_meeting(r, "m1", "Recording 2026-03-02 09:00");
        add_segment(r, "m1", "s1", 0, "We shipped the release.");
        add_segment(r, "m1", "s2", 1000, "Ana sends the deck.", true, "spk1");

        const auto snapshot = take();
        c.change(*store, r);
        // Read after the change and before the commit, so the later comparison covers only what
        // the refused commit did. With id and creation time included, even a summary rewritten
        // with equal text would show.
        const auto before = r.rows(kState);

        // The same staleness has two sentences: this check is for a run that has not started yet,
        // while the commit reports a change made during the run.
        auto stale = store->ensure_assistant_snapshot_current(snapshot);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error(), kChangedBeforeStart);
        auto result = answer();
        // The placeholder title would take this suggestion and the empty item list would take the
        // item, so a commit that wrote anything before refusing would show up in the state.
        result.suggested_title = "Better title";
        result.action_items = {extracted("Send deck")};
        auto committed = store->commit_assistant_summary(snapshot, result, ai::AssistantClient::ChatGpt);
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error(), kChangedWhileWorking);
        EXPECT_EQ(r.rows(kState), before);
    }
}

TEST_F(AssistantTest, ExistingActionItemsOfAnyKindAreNeverAddedTo) {
    {
        auto r = raw();
        add_action_item(r, "m1", "a-old", "Archived one", "done");
        // The only item is both done and archived, yet it still counts as existing and keeps the
        // new one out.
        r.exec("UPDATE action_items SET archived=1");
    }
    auto result = answer();
    result.action_items = {extracted("New item")};
    // The commit succeeds and stores the summary; only the answer's action item is dropped.
    auto saved = store->commit_assistant_summary(take(), result, ai::AssistantClient::ChatGpt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->model_used, "ChatGPT account (Codex)");
    EXPECT_EQ(raw().rows("SELECT id FROM action_items"), (std::vector<std::vector<std::string>>{{"a-old"}}));
}

TEST_F(AssistantTest, OnlyAPlaceholderTitleTakesASuggestion) {
    struct Case {
        std::string title;
        std::optional<std::string> suggested;
        std::string expected;
    };
    const std::string placeholder = "Recording 2026-03-02 09:00";
    // Trimming covers Unicode spaces such as U+00A0 and U+2003. A name of 196 letters with four
    // spaces, 200 characters in all, is taken, while 201 letters are not. A tab inside or a line
    // break at the end rejects the suggestion instead of being trimmed away. The placeholder is
    // matched with its capital letter. A rejected suggestion leaves the title alone and does not
    // fail the commit.
    const Case cases[] = {
        {placeholder, "  Release review  ", "Release review"},
        {placeholder, "\u00a0Release review\u2003", "Release review"},
        {placeholder, "  " + std::string(196, 'n') + "  ", std::string(196, 'n')},
        {placeholder, std::string(201, 'n'), placeholder},
        {placeholder, "Release\treview", placeholder},
        {placeholder, "Release review\n", placeholder},
        {placeholder, " \t ", placeholder},
        {placeholder, std::nullopt, placeholder},
        {"recording 2026-03-02 09:00", "Release review", "recording 2026-03-02 09:00"},
        {"Board meeting", "Release review", "Board meeting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " <- " + c.suggested.value_or("(none)"));
        auto r = raw();
        r.exec("DELETE FROM ai_summaries");
        auto rename = r.db().prepare("UPDATE sessions SET title=?1 WHERE id='m1'");
        ASSERT_TRUE(rename && rename->bind(1, std::string_view(c.title)).run());
        auto result = answer();
        result.suggested_title = c.suggested;
        // The snapshot is taken after the title was set; an earlier one would be stale and the
        // commit would refuse.
        auto saved = store->commit_assistant_summary(take(), result, ai::AssistantClient::ChatGpt);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(r.value("SELECT title FROM sessions WHERE id='m1'"), c.expected);
    }
}

// Extends m1 with enough segments to exceed the citation limit and adds the action item that email
// drafts refer to.
class FollowUpSourceTest : public AssistantTest {
protected:
    void SetUp() override {
        // Has to come first: it opens the store and creates m1 with s1 and s2, which the
        // statements below extend and update.
        AssistantTest::SetUp();
        auto r = raw();
        for (int i = 3; i <= 8; ++i)
            add_segment(r, "m1", "s" + std::to_string(i), i * 1000, "Line " + std::to_string(i));
        // 2,500 characters of two bytes each: the excerpt keeps 2,000 characters.
        std::string long_text;
        // The two-byte character separates a limit in characters from one in bytes: 2,000
        // characters are 4,000 bytes here, and a cut by bytes could also split a character.
        for (int i = 0; i < 2500; ++i) long_text += "\xC3\xA9";
        auto update = r.db().prepare("UPDATE transcript_segments SET text=?1 WHERE id='s2'");
        ASSERT_TRUE(update && update->bind(1, std::string_view(long_text)).run());
        add_segment(r, "m1", "live", 9000, "Not final", false);
        add_ready_meeting(r, "m2", "Elsewhere");
        add_segment(r, "m2", "other", 0, "Another meeting");
        // The details cite seven distinct segments in this order: s1 (twice), live, other, s2, s3,
        // s4, s5. Two of them, a live caption and a segment of another meeting, must not be
        // quoted.
        add_action_item(r, "m1", "a1", "Send the deck", "pending", "2026-03-02T10:00:00+00:00",
                        "Send it [0:01](#segment-s1), [0:01](#segment-s1) and [0:02](#segment-live) "
                        "[0:03](#segment-other) [0:04](#segment-s2) [0:05](#segment-s3) [0:06](#segment-s4) "
                        "[0:07](#segment-s5).");
        r.exec("UPDATE action_items SET assigned_to='Ana' WHERE id='a1'");
    }

    // Passing nullopt creates a draft without an action item. On failure the error is recorded and
    // an empty id returned.
    std::string draft(const std::string& channel, std::optional<std::string> action_item = "a1") {
        NewOutcome request{"m1", std::move(action_item), channel,     "ana@example.com", "Deck",
                           "Hi", std::nullopt,           std::nullopt};
        auto created = store->create_outcome(request);
        EXPECT_TRUE(created) << created.error();
        return created ? created->id : "";
    }
};

TEST_F(FollowUpSourceTest, QuotesUpToSixDistinctCitationsOfTheDraftsOwnFinalTranscript) {
    const auto id = draft("email");
    // Saving the defaults raises the controls revision from 0 to 1, so the check below cannot pass
    // on an unread zero.
    ASSERT_TRUE(store->save_meeting_cloud_controls("m1", MeetingCloudControls{}));
    auto source = store->follow_up_source(id);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->action_item_id, "a1");
    EXPECT_EQ(source->draft_revision, 0);
    EXPECT_EQ(source->controls_revision, 1);

    std::string two_thousand;
    for (int i = 0; i < 2000; ++i) two_thousand += "\xC3\xA9";
    // s1 twice counts once; live, other, s2, s3 and s4 complete the six; s5 is never read.
    Json expected = Json::object();
    expected["meeting_title"] = "Recording 2026-03-02 09:00";
    expected["action_title"] = "Send the deck";
    // Removing the seven kinds of link leaves loose spaces; runs of them collapse and the one
    // before a comma or full stop goes, which turns "Send it [..], [..] and [..] ... [..]." into
    // "Send it, and.".
    expected["action_details"] = "Send it, and.";
    expected["action_owner"] = "Ana";
    // A missing due date appears as an explicit null, so the key is present either way.
    expected["due_date"] = nullptr;
    expected["cited_excerpts"] = Json::array({"We shipped the release.", two_thousand, "Line 3", "Line 4"});
    EXPECT_EQ(to_compact_json(source->source), to_compact_json(expected));

    // Nothing changed: a second read is equal, as the drafting run compares them.
    auto again = store->follow_up_source(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *source);
}

TEST_F(FollowUpSourceTest, NeedsAnEmailDraftWithItsActionItemOutsideLocalOnly) {
    const auto calendar = draft("calendar");
    const auto by_hand = draft("email", std::nullopt);
    // A calendar draft, an email draft without an action item and an unknown id all get the same
    // sentence.
    for (const auto& id : {calendar, by_hand, std::string("nope")}) {
        auto source = store->follow_up_source(id);
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error(), kOpenEmailDraft);
    }
    // The draft is made while the meeting still has default controls, so the refusal below comes
    // from the mode at the time of reading.
    const auto email = draft("email");
    MeetingCloudControls local;
    local.mode = CloudMode::LocalOnly;
    ASSERT_TRUE(store->save_meeting_cloud_controls("m1", local));
    auto refused = store->follow_up_source(email);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "AI drafting is off for this Local Only meeting.");
}

}  // namespace
}  // namespace quorla::data::testing
