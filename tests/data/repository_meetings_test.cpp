// Meeting rows: what is stored and read back, updates, paging and the interrupted list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A failed read is recorded as a test failure before the empty list is returned. Otherwise an
// error would look like a page that is rightly empty.
std::vector<std::string> ids(const Result<std::vector<Session>>& sessions) {
    std::vector<std::string> out;
    if (!sessions) {
        ADD_FAILURE() << sessions.error();
        return out;
    }
    for (const auto& s : *sessions) out.push_back(s.id);
    return out;
}

TEST_F(StoreTest, MeetingReadsBackEveryFieldWithItsExpiry) {
    auto store = open_store();
    ASSERT_TRUE(store);
    Session full = make_session("m1", "2026-01-05T10:00:00+00:00", "Design \"review\"");
    full.ended_at = "2026-01-05T11:00:00+00:00";
    full.audio_path = "/data/recordings/m1.wav";
    full.audio_expires_at = 123;  // computed on read, never stored
    full.source = SessionSource::Calendar;
    full.status = "failed";
    full.last_error = "Transcription failed";
    full.notes = "Agenda";
    full.notes_revision = 4;
    full.audio_mode = "microphone";
    // The flag ends up in audio_retention_managed, which is not part of the Session read back, so
    // the test looks it up in the table further down.
    ASSERT_TRUE(store->insert_session(full, true));
    ASSERT_TRUE(store->insert_session(make_session("m2", "2026-01-06T10:00:00+00:00"), false));

    // The expiry passed in must be dropped: the meeting has no transcription time yet, so there is
    // nothing to count from.
    Session want = full;
    want.audio_expires_at.reset();
    auto read = store->get_session("m1");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, want);

    // The expiry is the transcription time plus the retention in force at read time.
    RawDb db = raw();
    EXPECT_THAT(db.rows("SELECT id, audio_retention_managed FROM sessions ORDER BY id"),
                ElementsAre(ElementsAre("m1", "1"), ElementsAre("m2", "0")));
    // With the default retention of one day the expiry is 1000 + 86,400 = 87,400.
    db.exec("UPDATE sessions SET audio_transcribed_at = 1000 WHERE id = 'm1'");
    want.audio_expires_at = 1000 + 86400;
    EXPECT_EQ(store->get_session("m1").value(), want);
    // Only the setting changes, not the meeting's row, and the next read gives 1000 + 259,200 =
    // 260,200.
    db.exec("UPDATE user_settings SET audio_retention_days = 3");
    want.audio_expires_at = 1000 + 3 * 86400;
    EXPECT_EQ(store->get_session("m1").value(), want);

    // An unknown id is a successful read without a meeting, not an error.
    EXPECT_EQ(store->get_session("nope").value(), std::nullopt);
}

TEST_F(StoreTest, MeetingUpdatesApplyAndIgnoreUnknownIds) {
    auto store = open_store();
    ASSERT_TRUE(store);
    Session s = make_session("m1", "2026-01-05T10:00:00+00:00");
    ASSERT_TRUE(store->insert_session(s, true));

    ASSERT_TRUE(store->update_session_end("m1", "2026-01-05T10:30:00+00:00", "/r/m1.wav"));
    ASSERT_TRUE(store->set_session_status("m1", "failed", "No audio"));
    ASSERT_TRUE(store->rename_session("m1", "  Renamed  "));
    auto read = store->get_session("m1").value().value();
    EXPECT_EQ(read.ended_at, "2026-01-05T10:30:00+00:00");
    EXPECT_EQ(read.audio_path, "/r/m1.wav");
    EXPECT_EQ(read.status, "failed");
    EXPECT_EQ(read.last_error, "No audio");
    // The title is stored exactly as given; the spaces around it are not trimmed here.
    EXPECT_EQ(read.title, "  Renamed  ");

    // Sets a transcription time so that the check below can show it is gone once the audio path is
    // cleared. Leaving it would keep an expiry for audio that is no longer there.
    raw().exec("UPDATE sessions SET audio_transcribed_at = 50 WHERE id = 'm1'");
    ASSERT_TRUE(store->set_session_status("m1", "ready", std::nullopt));
    ASSERT_TRUE(store->clear_audio_path("m1"));
    EXPECT_THAT(raw().rows("SELECT status, last_error, audio_path, audio_transcribed_at FROM sessions"),
                ElementsAre(ElementsAre("ready", "NULL", "NULL", "NULL")));

    // The list is built before the loop starts, so all five calls have run by the first check.
    // Each matches no row, which counts as success.
    for (auto status : {store->update_session_end("x", "t", std::nullopt), store->set_session_status("x", "ready", {}),
                        store->rename_session("x", "t"), store->clear_audio_path("x"), store->delete_session("x")})
        EXPECT_TRUE(status) << status.error();
    // The calls for "x" must neither create a meeting nor touch m1.
    EXPECT_EQ(ids(store->get_sessions()), std::vector<std::string>{"m1"});
}

TEST_F(StoreTest, PagesNeitherRepeatNorSkipMeetingsSharingAStart) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Inserted as b, c, a, so neither this order nor its reverse gives the c, b, a expected from
    // the pages.
    for (const char* id : {"b", "c", "a"})
        ASSERT_TRUE(store->insert_session(make_session(id, "2026-01-05T10:00:00+00:00"), true));
    ASSERT_TRUE(store->insert_session(make_session("old", "2026-01-01T10:00:00+00:00"), true));
    ASSERT_TRUE(store->insert_session(make_session("new", "2026-01-09T10:00:00+00:00"), true));

    // Newest start first, and among equal starts the highest id first. The page of two ends in the
    // middle of the three meetings that share a start.
    EXPECT_EQ(ids(store->get_sessions_page(2, std::nullopt)), (std::vector<std::string>{"new", "c"}));
    // The cursor is the last row of the page before. It needs both parts: the start alone could
    // not say that c was already shown while b and a were not.
    auto second = ids(store->get_sessions_page(2, SessionCursor{"2026-01-05T10:00:00+00:00", "c"}));
    EXPECT_EQ(second, (std::vector<std::string>{"b", "a"}));
    // A newer meeting arriving meanwhile does not shift the following page.
    ASSERT_TRUE(store->insert_session(make_session("newest", "2026-02-01T10:00:00+00:00"), true));
    EXPECT_EQ(ids(store->get_sessions_page(2, SessionCursor{"2026-01-05T10:00:00+00:00", "a"})),
              std::vector<std::string>{"old"});
    // A limit of 0 gives an empty page; it does not mean unlimited.
    EXPECT_EQ(ids(store->get_sessions_page(0, std::nullopt)), std::vector<std::string>{});

    // The full list also runs from the newest start to the oldest, and includes the meeting added
    // between the pages.
    auto all = ids(store->get_sessions());
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all.front(), "newest");
    EXPECT_EQ(all.back(), "old");
}

TEST_F(StoreTest, InterruptedMeetingsAreThoseMidPipelineOrWithAudioButNoEnd) {
    auto store = open_store();
    ASSERT_TRUE(store);
    // Takes status, end and audio path separately, since these three decide whether a meeting
    // counts as interrupted.
    auto add = [&](const char* id, const char* status, std::optional<std::string> ended,
                   std::optional<std::string> audio) {
        Session s = make_session(id, "2026-01-05T10:00:00+00:00");
        s.status = status;
        s.ended_at = std::move(ended);
        s.audio_path = std::move(audio);
        ASSERT_TRUE(store->insert_session(s, true));
    };
    add("recording", "recording", std::nullopt, std::nullopt);
    // The status alone is enough: this meeting has both an end and audio and is still listed.
    add("processing", "processing", "t", "/r/processing.wav");
    // Listed despite being ready, because it has audio but no end.
    add("unended", "ready", std::nullopt, "/r/unended.wav");
    add("ready", "ready", "t", "/r/ready.wav");
    // The missing end does not count here, as there is no audio either and the status is not one
    // of the two running ones.
    add("failed", "failed", std::nullopt, std::nullopt);
    // The comparison ignores order, so callers should not rely on one.
    EXPECT_THAT(ids(store->interrupted_sessions()), UnorderedElementsAre("recording", "processing", "unended"));
}

TEST_F(StoreTest, AMeetingRowOfTheWrongTypeFailsTheWholeRead) {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_session(make_session("good", "2026-01-05T10:00:00+00:00"), true));
    ASSERT_TRUE(store->insert_session(make_session("bad", "2026-01-04T10:00:00+00:00"), true));
    // SQLite lets an integer column without strict typing hold text it cannot convert, so the
    // wrong type shows up only when the row is read.
    raw().exec("UPDATE sessions SET notes_revision = 'two' WHERE id = 'bad'");

    auto all = store->get_sessions();
    // One unreadable row turns the whole list into an error, rather than a shorter list that
    // silently lacks a meeting.
    ASSERT_FALSE(all);
    // The message carries the column's position as well as its name, so adding or moving a column
    // ahead of notes_revision changes this text.
    EXPECT_EQ(all.error(), "invalid column type text at index 9 (notes_revision), expected integer");
    // Reading a single meeting does not touch the broken row, so it still works.
    EXPECT_TRUE(store->get_session("good"));
}

}  // namespace
}  // namespace quorla::data::testing

namespace quorla::data::testing {
namespace {

// A meeting's gaps come back in recording order, each with its source; storing a source's
// start again replaces that gap (a retried write, a gap that grew), the other source's gap from
// the same instant stays, and the gaps go with their meeting.
TEST_F(StoreTest, RecordingGapsAreKeptPerMeetingAndSourceInOrderAndGoWithIt) {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert_session(make_session("m1", "2026-01-05T10:00:00+00:00"), false));
    ASSERT_TRUE(store->insert_session(make_session("m2", "2026-01-05T11:00:00+00:00"), false));
    // The later gap is saved first, so the order checked below cannot come from the order of
    // saving.
    ASSERT_TRUE(store->save_recording_gap("m1", {60'000, 61'000, "interrupted", "microphone"}));
    ASSERT_TRUE(store->save_recording_gap("m1", {12'000, 70'000, "lost", "system_audio"}));
    // Same meeting, source and start as the line before, so it replaces that gap: 79,000 takes the
    // place of 70,000 and "sound_server" that of "lost".
    ASSERT_TRUE(store->save_recording_gap("m1", {12'000, 79'000, "sound_server", "system_audio"}));
    ASSERT_TRUE(store->save_recording_gap("m1", {12'000, 78'000, "sound_server", "microphone"}));
    ASSERT_TRUE(store->save_recording_gap("m2", {1'000, 2'000, "starting", "microphone"}));

    // Sorted by start, then by source: at 12,000 the microphone comes before the system audio
    // although it was saved last.
    EXPECT_EQ(store->recording_gaps("m1").value(), (std::vector<RecordingGap>{
                                                       {12'000, 78'000, "sound_server", "microphone"},
                                                       {12'000, 79'000, "sound_server", "system_audio"},
                                                       {60'000, 61'000, "interrupted", "microphone"},
                                                   }));
    ASSERT_TRUE(store->delete_session("m1"));
    EXPECT_TRUE(store->recording_gaps("m1").value().empty());
    EXPECT_EQ(store->recording_gaps("m2").value().size(), 1u);
    // Unlike updates to an unknown meeting, which succeed without effect, storing a gap for one is
    // an error.
    EXPECT_FALSE(store->save_recording_gap("gone", {0, 1, "starting", "microphone"})) << "a gap needs its meeting";
}

}  // namespace
}  // namespace quorla::data::testing
