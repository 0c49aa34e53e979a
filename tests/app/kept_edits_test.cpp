// The user's edits that the store refuses as busy or full: kept by the core, in order, tried
// again until they land, named by the quit question, and resolved with a sentence when what
// they were written against has moved on. Over a real store, with another connection holding
// the write lock, or on a small disk filled to its last byte.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/kept_write.h"
#include "data/sqlite.h"
#include "support/meeting_store_fixture.h"
#include "support/poll.h"
#include "support/private_mounts.h"

namespace quorla::app {
namespace {

using namespace std::chrono_literals;
using quorla::testing::poll_until;
namespace fs = std::filesystem;

constexpr const char* kSummaryDate = "2026-05-01T10:00:00+00:00";

data::TranscriptSegment passage(std::string id, std::string text) {
    data::TranscriptSegment s;
    s.id = std::move(id);
    s.session_id = "m1";
    s.start_ms = 0;
    s.end_ms = 1000;
    s.text = std::move(text);
    s.is_final = true;
    s.speaker_id = "SPEAKER_00";
    return s;
}

Json action_item(std::string title) {
    return {{"id", "a1"},         {"session_id", "m1"},  {"title", std::move(title)},
            {"priority", "High"}, {"status", "Pending"}, {"created_at", kSummaryDate}};
}

// One editor's write: the command and its arguments, what the store holds once it landed, and
// how the quit question names it.
struct Editor {
    const char* what;
    const char* command;
    Json args;
    std::function<std::string(data::Repository&)> stored;
    const char* want_stored;
    const char* named;
};

std::vector<Editor> editors() {
    return {
        {"notes",
         "save_meeting_notes",
         {{"sessionId", "m1"}, {"text", "Agreed: 40k"}, {"revision", 0}},
         [](data::Repository& s) { return s.get_session("m1").value().value().notes; },
         "Agreed: 40k",
         "Notes of \u201cBudget review\u201d"},
        {"pasted summary",
         "save_assistant_summary",
         {{"sessionId", "m2"}, {"content", "Pasted text"}, {"client", "claude"}, {"expectedDate", nullptr}},
         [](data::Repository& s) { return s.get_summary("m2").value().value().content; },
         "Pasted text",
         "The summary of \u201cMeeting m2\u201d"},
        {"edited summary",
         "save_edited_summary",
         {{"sessionId", "m1"}, {"summaryId", "sum-m1"}, {"content", "Edited text"}, {"expectedDate", kSummaryDate}},
         [](data::Repository& s) { return s.get_summary("m1").value().value().content; },
         "Edited text",
         "The summary of \u201cBudget review\u201d"},
        {"action item",
         "update_action_item",
         {{"item", action_item("Send the figures")}},
         [](data::Repository& s) { return s.get_action_items(std::nullopt, std::nullopt).value().at(0).title; },
         "Send the figures",
         "An action item"},
        {"transcript passage",
         "edit_transcript_segment",
         {{"sessionId", "m1"}, {"segmentId", "s1"}, {"text", "Hello, all."}, {"revision", 0}},
         [](data::Repository& s) { return s.get_segments("m1").value().at(0).text; },
         "Hello, all.",
         "A transcript passage"},
        {"speaker name",
         "rename_speaker",
         {{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", "Dana"}},
         [](data::Repository& s) { return s.get_segments("m1").value().at(0).speaker_name.value_or(""); },
         "Dana",
         "A speaker name"},
        {"meeting name",
         "rename_session",
         {{"sessionId", "m1"}, {"newTitle", "Budget review, final"}},
         [](data::Repository& s) { return s.get_session("m1").value().value().title; },
         "Budget review, final",
         "The new name of \u201cBudget review\u201d"},
    };
}

class KeptEdits : public testing::MeetingStoreTest {
protected:
    KeptEdits() {
        reopen();
        EXPECT_EQ(state().kept_edits.recover(state_dir() / "velmo_quint.db-kept", edit_from_record), "");
    }

    // Opens the store again with a short wait for another program's lock, and seeds "Budget
    // review" (m1, with a summary, an action item and a passage) and an empty m2.
    void reopen() {
        auto repository = data::Repository::open(database(), 50ms);
        ASSERT_TRUE(repository) << repository.error();
        state().repository = std::move(*repository);
        state().kept_edits.set_retry_delays({20ms, 40ms});
        add_meeting("m1");
        add_meeting("m2");
        ASSERT_TRUE(store().rename_session("m1", "Budget review"));
        data::ActionItem item;
        item.id = "a1";
        item.session_id = "m1";
        item.title = "Send figures";
        item.created_at = kSummaryDate;
        data::AISummary summary{
            .id = "sum-m1", .session_id = "m1", .content = "Generated", .model_used = "m", .created_at = kSummaryDate};
        ASSERT_TRUE(store().save_summary_with_items_version(summary, {item}, data::SummaryExpectation::unchecked()));
        ASSERT_TRUE(store().replace_transcript("m1", {passage("s1", "Hello there.")}));
    }

    fs::path database() const { return state_dir() / "velmo_quint.db"; }
    fs::path state_dir() const { return const_cast<KeptEdits*>(this)->state().data_dir; }

    // Another program takes the write lock and keeps it until release().
    void hold_lock() {
        auto other = data::sqlite::Database::open(database().string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(other) << other.error();
        m_other.emplace(std::move(*other));
        ASSERT_TRUE(m_other->execute("BEGIN IMMEDIATE"));
    }
    void release() {
        ASSERT_TRUE(m_other->execute("COMMIT"));
        m_other.reset();
    }

    Json kept() { return call("get_kept_edits").value(); }
    bool nothing_kept() {
        const Json now = kept();
        return now["edits"].empty();
    }
    // The quit question the user's quit asks now; empty when it asks none (and the quit goes
    // ahead, so only a test's last look may find none).
    std::string quit_question() {
        const std::size_t before = harness.shell.quit_questions().size();
        harness.shell.quit_by_user(std::nullopt);
        harness.shell.pump();
        const auto questions = harness.shell.quit_questions();
        if (questions.size() == before) return {};
        return questions.back().message;
    }

    std::optional<data::sqlite::Database> m_other;
};

TEST_F(KeptEdits, EveryEditorsRefusedWriteIsKeptNamedAndLandsOnceTheLockGoes) {
    for (const Editor& editor : editors()) {
        SCOPED_TRACE(editor.what);
        ASSERT_NO_FATAL_FAILURE(hold_lock());
        auto answer = call(editor.command, editor.args);
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error().kind(), ErrorKind::StoreBusy) << answer.error();
        // A kept rename is answered as kept, not as a failed rename.
        if (std::string(editor.command) == "rename_session")
            EXPECT_EQ(answer.error(),
                      "Another program is using the meeting database. Wait for it to finish, then try again.");
        const Json now = kept();
        ASSERT_EQ(now["edits"].size(), 1u) << now.dump();
        EXPECT_EQ(now["edits"][0]["sessionId"], editor.args.contains("item") ? "m1" : editor.args["sessionId"]);

        // The quit asks, naming the edit; staying keeps it.
        EXPECT_EQ(quit_question(), "Not saved yet: " + std::string(editor.named) +
                                       ". Keep Quorla open and they are saved by themselves once the meeting "
                                       "database is free and the disk has space; if you quit, they stay kept on "
                                       "this computer and are saved at the next start.");
        EXPECT_FALSE(harness.shell.exit_status());
        const auto question = harness.shell.quit_questions().back();
        ASSERT_TRUE(question.current);

        // Nobody calls again: the core's own retry stores it once the lock goes.
        ASSERT_NO_FATAL_FAILURE(release());
        ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
        EXPECT_EQ(editor.stored(store()), editor.want_stored);
        EXPECT_EQ(question.current(), std::nullopt) << "the open question goes once nothing is unsaved";
    }
    // Each change of the list was told.
    std::size_t told = 0;
    for (const auto& [event, payload] : harness.shell.events())
        if (event == "kept-edits-changed") ++told;
    EXPECT_GE(told, 2 * editors().size());
    EXPECT_EQ(quit_question(), "");
    EXPECT_EQ(harness.shell.exit_status(), 0);
}

// Edits keep their order; a later edit of a field replaces the kept one, and the page's own
// retry, still sending the revision it had, lands on top of the kept edit instead of reading
// as another window's change.
TEST_F(KeptEdits, LaterEditsReplaceKeptOnesAndLandInOrder) {
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    const Json notes = {{"sessionId", "m1"}, {"text", "Draft one"}, {"revision", 0}};
    EXPECT_FALSE(call("save_meeting_notes", notes));
    EXPECT_FALSE(call("rename_speaker", {{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", "Dana"}}));
    Json later = notes;
    later["text"] = "Draft two";
    EXPECT_FALSE(call("save_meeting_notes", later));
    const Json now = kept();
    ASSERT_EQ(now["edits"].size(), 2u) << now.dump();
    EXPECT_EQ(now["edits"][0]["field"], "speaker:SPEAKER_00");
    EXPECT_EQ(now["edits"][1]["field"], "notes");
    EXPECT_EQ(now["edits"][1]["value"], "Draft two") << "what an editor opened meanwhile shows";
    EXPECT_EQ(quit_question(),
              "Not saved yet: Notes of \u201cBudget review\u201d, a speaker name. Keep Quorla open "
              "and they are saved by themselves once the meeting database is free and the disk has "
              "space; if you quit, they stay kept on this computer and are saved at the next "
              "start.");

    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
    auto meeting = store().get_session("m1").value().value();
    EXPECT_EQ(meeting.notes, "Draft two");
    EXPECT_EQ(meeting.notes_revision, 1);

    // The page, which never heard of the landing, tries its save again with revision 0.
    auto retried = call("save_meeting_notes", later);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["notes_revision"], 2);
    // Only once: a second save against revision 0 is another window's and is refused.
    EXPECT_EQ(call("save_meeting_notes", later).error(),
              "Notes changed in another window. Reload the note before saving.");
}

// While an edit is kept, the page's own retry and later edits do not wait for the lock again
// (each wait would hold the store's connection, and every screen's reads behind it).
TEST_F(KeptEdits, WhileAnEditIsKeptLaterWritesDoNotWaitForTheLock) {
    constexpr auto kTimeout = 3s;
    auto repository = data::Repository::open(database(), kTimeout);
    ASSERT_TRUE(repository) << repository.error();
    state().repository = std::move(*repository);
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    const Json notes = {{"sessionId", "m1"}, {"text", "Typed"}, {"revision", 0}};
    EXPECT_FALSE(call("save_meeting_notes", notes));  // waits for the lock as any first write does
    for (const char* command : {"save_meeting_notes", "rename_session"}) {
        SCOPED_TRACE(command);
        const Json args =
            std::string(command) == "rename_session" ? Json{{"sessionId", "m2"}, {"newTitle", "Renamed"}} : notes;
        const auto started = std::chrono::steady_clock::now();
        auto answer = call(command, args);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), ErrorKind::StoreBusy);
        // Waiting for the lock takes the whole timeout at least.
        EXPECT_LT(took, kTimeout);
    }
    EXPECT_EQ(kept()["edits"].size(), 2u);
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
}

// A kept edit whose revision moved on meanwhile (the program that held the lock changed the
// notes) is not written over them: it leaves the list with the store's sentence.
TEST_F(KeptEdits, AKeptEditWhoseRevisionMovedOnIsResolvedWithItsSentence) {
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    EXPECT_FALSE(call("save_meeting_notes", {{"sessionId", "m1"}, {"text", "Mine"}, {"revision", 0}}));
    ASSERT_TRUE(m_other->execute("UPDATE sessions SET notes = 'Theirs', notes_revision = 1 WHERE id = 'm1'"));
    ASSERT_NO_FATAL_FAILURE(release());

    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
    const Json now = kept();
    ASSERT_EQ(now["refused"].size(), 1u) << now.dump();
    EXPECT_EQ(now["refused"][0]["field"], "notes");
    EXPECT_EQ(now["refused"][0]["message"], "Notes changed in another window. Reload the note before saving.");
    EXPECT_EQ(store().get_session("m1").value().value().notes, "Theirs");

    // The user's next save of the notes clears the sentence.
    ASSERT_TRUE(call("save_meeting_notes", {{"sessionId", "m1"}, {"text", "Mine again"}, {"revision", 1}}));
    EXPECT_TRUE(kept()["refused"].empty());
    EXPECT_EQ(quit_question(), "");
}

// The page sends an action item whole, as its list shows it. A change made while an earlier
// change of the item is kept leaves the kept fields as the kept change made them: both land.
TEST_F(KeptEdits, AChangeOfAnItemWhileAnotherIsKeptKeepsBoth) {
    struct Change {
        const char* what;
        const char* key;
        Json value;
    };
    const std::vector<Change> changes = {
        {"ticked complete", "status", "Done"},
        {"priority", "priority", "Low"},
        {"assignee", "assigned_to", "Dana"},
        {"title again", "title", "Send the final figures"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(call("update_action_item", {{"item", action_item("Send figures")}}));
        ASSERT_NO_FATAL_FAILURE(hold_lock());
        EXPECT_FALSE(call("update_action_item", {{"item", action_item("Send the figures")}}));
        // The list still shows the stored title beside the changed field.
        Json next = action_item("Send figures");
        next[change.key] = change.value;
        EXPECT_FALSE(call("update_action_item", {{"item", next}}));
        EXPECT_EQ(kept()["edits"].size(), 1u) << kept().dump();
        ASSERT_NO_FATAL_FAILURE(release());
        ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
        const Json stored(store().get_action_items(std::nullopt, std::nullopt).value().at(0));
        EXPECT_EQ(stored["title"], std::string(change.key) == "title" ? change.value : Json("Send the figures"));
        EXPECT_EQ(stored[change.key], change.value);
    }
}

// The user's settings and outcome drafts go the same way: kept while refused, shown by get_settings meanwhile (so
// leaving the screen does not bring the old value back), named by the quit, stored later.
TEST_F(KeptEdits, RefusedSettingsAndOutcomeDraftsAreKeptAndStoredLater) {
    Json settings = call("get_settings").value();
    settings["audio_retention_days"] = 3;
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    auto answer = call("update_settings", {{"settings", settings}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Another program is using the meeting database. Wait for it to finish, then try again.");
    EXPECT_EQ(call("get_settings").value()["audio_retention_days"], 3);
    EXPECT_EQ(quit_question(),
              "Not saved yet: Your settings. Keep Quorla open and they are saved by themselves once "
              "the meeting database is free and the disk has space; if you quit, they stay kept on "
              "this computer and are saved at the next start.");
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
    EXPECT_EQ(store().get_settings().value().audio_retention_days, 3);

    // An outcome draft the same way; the page's next save, still from the revision it had,
    // lands on top of the kept one.
    Json draft =
        call("create_outcome",
             {{"input", {{"session_id", "m2"}, {"channel", "email"}, {"subject", "Figures"}, {"body", "Hello"}}}})
            .value();
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    draft["body"] = "Hello, here are the figures.";
    auto refused = call("save_outcome", {{"draft", draft}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::StoreBusy);
    EXPECT_EQ(quit_question(),
              "Not saved yet: An outcome draft. Keep Quorla open and they are saved by themselves "
              "once the meeting database is free and the disk has space; if you quit, they stay kept "
              "on this computer and are saved at the next start.");
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
    draft["body"] = "Hello, here are the final figures.";
    auto later = call("save_outcome", {{"draft", draft}});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ((*later)["revision"], 2);
    EXPECT_EQ((*later)["body"], "Hello, here are the final figures.");
}

// What the core kept outlives it: a second run over the same data folder reads the file of kept
// edits back, lands what it can, resolves a stale one with its sentence and says both.
TEST_F(KeptEdits, TheNextRunLandsWhatThisOneKeptAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    EXPECT_FALSE(call("save_meeting_notes", {{"sessionId", "m1"}, {"text", "Mine"}, {"revision", 0}}));
    EXPECT_FALSE(call("rename_speaker", {{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", "Dana"}}));
    EXPECT_FALSE(call("rename_session", {{"sessionId", "m2"}, {"newTitle", "Roadmap"}}));
    // What the disk holds now is what a kill leaves.
    const fs::path journal = state_dir() / "velmo_quint.db-kept";
    const fs::path left = state_dir() / "left-behind";
    fs::copy_file(journal, left);
    ASSERT_TRUE(m_other->execute("UPDATE sessions SET notes = 'Theirs', notes_revision = 1 WHERE id = 'm1'"));
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 10s)) << kept().dump();
    ASSERT_TRUE(store().rename_session("m2", "Meeting m2"));

    // The next run, on the file as it was.
    fs::copy_file(left, journal, fs::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(hold_lock());
    app::KeptEdits next;
    next.attach(harness.runtime, harness.app, [this] { return state().repository; });
    next.set_retry_delays({20ms});
    EXPECT_EQ(next.recover(journal, edit_from_record),
              "Quorla recovered edits that were not saved when it last closed. Not saved yet, and saved by "
              "themselves as soon as the meeting database takes them: notes of \u201cBudget review\u201d, the new "
              "name of \u201cMeeting m2\u201d, a speaker name.");
    EXPECT_EQ(next.count(), 3u);
    ASSERT_NO_FATAL_FAILURE(release());
    ASSERT_TRUE(poll_until([&] { return next.count() == 0; }, 10s));
    EXPECT_EQ(store().get_session("m2").value().value().title, "Roadmap");
    const Json now = next.state();
    ASSERT_EQ(now["refused"].size(), 1u) << now.dump();
    EXPECT_EQ(now["refused"][0]["message"], "Notes changed in another window. Reload the note before saving.");
    EXPECT_EQ(store().get_session("m1").value().value().notes, "Theirs");
    // Its last retry's timer has run out before it goes.
    std::this_thread::sleep_for(200ms);

    // Once more, with the lock gone: landed at once, the stale notes said with their sentence.
    fs::copy_file(left, journal, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(store().rename_session("m2", "Meeting m2"));
    app::KeptEdits third;
    third.attach(harness.runtime, harness.app, [this] { return state().repository; });
    EXPECT_EQ(third.recover(journal, edit_from_record),
              "Quorla recovered edits that were not saved when it last closed. Saved now: the new name of "
              "\u201cMeeting m2\u201d, a speaker name. Notes of \u201cBudget review\u201d could not be saved: "
              "Notes changed in another window. Reload the note before saving.");
    EXPECT_EQ(third.count(), 0u);
}

// Needs a small disk for the data folder: a tmpfs that the test, run again in a private mount
// namespace, mounts over it.
TEST_F(KeptEdits, OnAFullDiskEveryEditorsWriteIsKeptAndLandsOnceThereIsSpace) {
    if (!quorla::testing::in_private_mounts()) return quorla::testing::run_in_private_mounts();
    state().repository.reset();
    const fs::path data = state_dir();
    fs::remove_all(data);
    fs::create_directories(data);
    ASSERT_EQ(::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m,mode=0700"), 0) << std::strerror(errno);
    ASSERT_NO_FATAL_FAILURE(reopen());
    // The file of kept edits sets its room aside on this disk, while it has space.
    EXPECT_EQ(state().kept_edits.recover(data / "velmo_quint.db-kept", edit_from_record), "");

    quorla::testing::fill_to_last_byte(data);
    const auto all = editors();
    for (const Editor& editor : all) {
        SCOPED_TRACE(editor.what);
        auto answer = call(editor.command, editor.args);
        ASSERT_FALSE(answer) << answer->dump();
        EXPECT_EQ(answer.error().kind(), ErrorKind::StoreFull) << answer.error();
    }
    Json settings = call("get_settings").value();
    settings["audio_retention_days"] = 4;
    auto refused_settings = call("update_settings", {{"settings", settings}});
    ASSERT_FALSE(refused_settings);
    EXPECT_EQ(refused_settings.error().kind(), ErrorKind::StoreFull) << refused_settings.error();
    EXPECT_EQ(kept()["edits"].size(), all.size() + 1) << kept().dump();
    EXPECT_TRUE(state().kept_edits.kept_on_disk()) << "the room set aside holds them on the full disk";
    EXPECT_NE(quit_question(), "");

    quorla::testing::free_filled(data);
    ASSERT_TRUE(poll_until([&] { return nothing_kept(); }, 20s)) << kept().dump();
    EXPECT_TRUE(kept()["refused"].empty()) << kept().dump();
    for (const Editor& editor : all) {
        SCOPED_TRACE(editor.what);
        EXPECT_EQ(editor.stored(store()), editor.want_stored);
    }
    EXPECT_EQ(store().get_settings().value().audio_retention_days, 4);
    EXPECT_EQ(quit_question(), "");
    state().repository.reset();
}

}  // namespace
}  // namespace quorla::app
