// The recording file a meeting may own: which stored paths are trusted, the retained list,
// removal on request and the retention purge. Only <id>.wav inside recordings is ever deleted.

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/recording_path.h"
#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Exercises the repository's recording functions against real files and checks both sides of each
// outcome: what is left on disk and what is left in the sessions table. The fixture creates a
// recordings folder and an "elsewhere" folder beside it, then opens a store. add_meeting writes a
// row with whatever path it is given and never touches the disk, so a test can make files and rows
// disagree. write_bytes creates the files separately, with a known size. Rows are mostly read back
// with plain SQL through raw().
void write_bytes(const fs::path& path, std::size_t count) {
    std::ofstream(path, std::ios::binary) << std::string(count, 'w');
}

class RecordingAudioTest : public StoreTest {
protected:
    void SetUp() override {
        fs::create_directories(dir() / "data" / "recordings");
        fs::create_directories(dir() / "elsewhere");
        // canonical() fails on a path that does not exist, so the folder is created first.
        // Resolved once here, m_recordings can be compared with the paths the store returns even
        // if dir() itself runs through a link.
        m_recordings = fs::canonical(dir() / "data" / "recordings");
        m_store = open_store();
        ASSERT_TRUE(m_store);
    }

    // A finished meeting whose stored audio path is `audio_path`, transcribed at `transcribed_at`.
    void add_meeting(const std::string& id, std::optional<std::string> audio_path,
                     std::optional<std::int64_t> transcribed_at = std::nullopt, const std::string& status = "ready",
                     const std::string& started_at = "2026-01-05T10:00:00+00:00") {
        Session s = make_session(id, started_at, "Meeting " + id);
        s.status = status;
        s.ended_at = started_at;
        s.audio_path = std::move(audio_path);
        ASSERT_TRUE(m_store->insert_session(s, true));
        // The transcription time is set by a direct UPDATE after the insert; without it the
        // meeting has no expiry. The id is pasted into the SQL text, so test ids must not contain
        // a quote.
        if (transcribed_at)
            raw().exec("UPDATE sessions SET audio_transcribed_at = " + std::to_string(*transcribed_at) +
                       " WHERE id = '" + id + "'");
    }

    // SQL NULL comes back as the text "NULL", so callers compare against that word to tell a
    // cleared path from a kept one.
    std::string stored_path(const std::string& id) {
        return raw().value("SELECT coalesce(audio_path, 'NULL') FROM sessions WHERE id = '" + id + "'");
    }

    fs::path m_recordings;
    std::unique_ptr<Repository> m_store;
};

TEST_F(RecordingAudioTest, PathRuleTrustsOnlyTheMeetingsOwnFileInTheFolder) {
    const std::string folder = m_recordings.string();
    // "sub" really exists, so sub/../X.wav resolves back to the recordings folder, while sub/X.wav
    // has a valid parent that is simply the wrong one.
    fs::create_directories(m_recordings / "sub");
    fs::create_directory_symlink(m_recordings, dir() / "link-to-recordings");
    // X.wav is never created in this test. The rule judges the path alone, so a meeting whose file
    // is already gone can still have a trusted path.
    const fs::path own = m_recordings / "X.wav";

    struct Case {
        std::string stored;
        std::optional<fs::path> want;
    };
    // The accepted spellings differ only in how they reach the folder; the file name must be
    // exactly X.wav, including case. A trailing slash leaves an empty file name, and a bare
    // "X.wav" names no folder, so both are refused.
    const Case cases[] = {
        {folder + "/X.wav", own},
        {folder + "/./X.wav", own},
        {folder + "//X.wav", own},
        {folder + "/sub/../X.wav", own},
        {(dir() / "link-to-recordings" / "X.wav").string(), own},
        {(dir() / "data" / "." / "recordings" / "X.wav").string(), own},
        {folder + "/X.WAV", std::nullopt},
        {folder + "/Y.wav", std::nullopt},
        {folder + "/X.wav.bak", std::nullopt},
        {folder + "/sub/X.wav", std::nullopt},
        {(dir() / "elsewhere" / "X.wav").string(), std::nullopt},
        {(dir() / "gone" / "X.wav").string(), std::nullopt},
        {folder + "/X.wav/", std::nullopt},
        {"X.wav", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Path comparison is lexical, so a result that still held "." or the link's name would
        // fail. The stored spelling is therefore not handed back; the resolved folder plus the
        // file name is.
        EXPECT_EQ(recording_path(m_recordings, "X", c.stored), c.want);
    }
}

TEST_F(RecordingAudioTest, StorageListsRegularFilesOnlyNewestFirst) {
    const std::string folder = m_recordings.string();
    write_bytes(m_recordings / "kept-old.wav", 1234);
    write_bytes(m_recordings / "kept-new.wav", 10);
    write_bytes(dir() / "elsewhere" / "target.wav", 99);
    write_bytes(dir() / "elsewhere" / "outside.wav", 5);
    // The target is an ordinary 99-byte file, so following the link would list this meeting. Its
    // absence below shows that the link itself is examined.
    fs::create_symlink(dir() / "elsewhere" / "target.wav", m_recordings / "linked.wav");
    fs::create_directory(m_recordings / "folder.wav");

    add_meeting("kept-old", folder + "/kept-old.wav", 1000, "ready", "2026-01-01T10:00:00+00:00");
    add_meeting("kept-new", folder + "/kept-new.wav", std::nullopt, "failed", "2026-01-02T10:00:00+00:00");
    // No file is written for this one: a row whose file has vanished is left out of the list
    // without causing an error.
    add_meeting("deleted-by-hand", folder + "/deleted-by-hand.wav");
    add_meeting("linked", folder + "/linked.wav");
    add_meeting("folder", folder + "/folder.wav");
    add_meeting("outside", (dir() / "elsewhere" / "outside.wav").string());
    add_meeting("no-audio", std::nullopt);
    // Both kept meetings get a segment, but only the final one counts as a transcript. That is why
    // kept-new is expected with false and kept-old with true.
    raw().exec(
        "INSERT INTO transcript_segments(id, session_id, start_ms, end_ms, text, is_final) VALUES "
        "('f','kept-old',0,1,'final',1), ('l','kept-new',0,1,'live',0)");

    // The folder is passed as built from dir(), not in the resolved form used for the stored
    // paths; the two must still match.
    auto list = m_store->recording_storage(dir() / "data" / "recordings");
    ASSERT_TRUE(list) << list.error();
    // kept-new leads because its meeting started a day later. kept-old was transcribed at 1000 and
    // expires one day on, at 1000 + 86400 = 87400; kept-new was never transcribed, so it has no
    // expiry.
    EXPECT_THAT(*list, ElementsAre(RecordingStorage{"kept-new", "Meeting kept-new", "2026-01-02T10:00:00+00:00", 10,
                                                    false, "failed", std::nullopt},
                                   RecordingStorage{"kept-old", "Meeting kept-old", "2026-01-01T10:00:00+00:00", 1234,
                                                    true, "ready", 1000 + 86400}));

    // A missing folder is reported as an error, so it cannot be mistaken for an empty list.
    auto missing = m_store->recording_storage(dir() / "no-such-folder");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(RecordingAudioTest, RemovingOneRecordingOnRequest) {
    const std::string folder = m_recordings.string();
    write_bytes(m_recordings / "own.wav", 8);
    write_bytes(dir() / "elsewhere" / "outside.wav", 8);
    add_meeting("own", folder + "/own.wav", 500);
    add_meeting("gone", folder + "/gone.wav", 500);
    add_meeting("outside", (dir() / "elsewhere" / "outside.wav").string());
    add_meeting("silent", std::nullopt);

    ASSERT_TRUE(m_store->remove_recording_audio(m_recordings, "own"));
    EXPECT_FALSE(fs::exists(m_recordings / "own.wav"));
    EXPECT_THAT(raw().rows("SELECT audio_path, audio_transcribed_at FROM sessions WHERE id = 'own'"),
                ElementsAre(ElementsAre("NULL", "NULL")));

    // A file that is already gone counts as removed: the call succeeds and the stale path is
    // cleared.
    EXPECT_TRUE(m_store->remove_recording_audio(m_recordings, "gone"));
    EXPECT_EQ(stored_path("gone"), "NULL");
    // A meeting without a stored path has nothing to remove, which is also a success.
    EXPECT_TRUE(m_store->remove_recording_audio(m_recordings, "silent"));

    // A refused path leaves both the file and the row as they were.
    auto outside = m_store->remove_recording_audio(m_recordings, "outside");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error(), "Recording is outside the expected audio folder.");
    EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "outside.wav"));
    EXPECT_NE(stored_path("outside"), "NULL");

    auto deleted = m_store->remove_recording_audio(m_recordings, "never-existed");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "Meeting no longer exists");

    // A file that cannot be removed keeps the meeting's path.
    fs::create_directory(m_recordings / "stuck.wav");
    // The inner file matters: an empty directory could be removed, while a filled one makes the
    // removal fail.
    write_bytes(m_recordings / "stuck.wav" / "inside", 1);
    add_meeting("stuck", folder + "/stuck.wav");
    auto stuck = m_store->remove_recording_audio(m_recordings, "stuck");
    ASSERT_FALSE(stuck);
    EXPECT_EQ(stuck.error(), "Could not remove recording audio: Directory not empty");
    EXPECT_NE(stored_path("stuck"), "NULL");
}

TEST_F(RecordingAudioTest, PurgeStartsExactlyAtTheExpiry) {
    const std::int64_t transcribed = 1'700'000'000;
    write_bytes(m_recordings / "m.wav", 8);
    add_meeting("m", m_recordings.string() + "/m.wav", transcribed);

    // One second before the expiry, at 1,700,086,399, nothing may be purged. The empty braces mean
    // that no meeting is held back.
    auto early = m_store->purge_expired_audio(m_recordings, {}, transcribed + 86400 - 1);
    ASSERT_TRUE(early) << early.error();
    EXPECT_TRUE(early->empty());
    EXPECT_TRUE(fs::exists(m_recordings / "m.wav"));

    // The bound is inclusive: a recording is due when the current time equals its expiry,
    // 1,700,086,400.
    auto due = m_store->purge_expired_audio(m_recordings, {}, transcribed + 86400);
    ASSERT_TRUE(due) << due.error();
    EXPECT_THAT(*due, ElementsAre("m"));
    EXPECT_FALSE(fs::exists(m_recordings / "m.wav"));
    // The path goes; the transcription time stays, so the past expiry is still reported.
    auto session = m_store->get_session("m").value().value();
    EXPECT_EQ(session.audio_path, std::nullopt);
    EXPECT_EQ(session.audio_expires_at, transcribed + 86400);
}

TEST_F(RecordingAudioTest, PurgeNeverDeletesWhatIsNotTheMeetingsOwnFile) {
    const std::string folder = m_recordings.string();
    // With a transcription time of 1000 the expiry is 87400, far before now, so age alone would
    // let each of these meetings be purged.
    const std::int64_t long_ago = 1000;
    const std::int64_t now = 1'700'000'000;
    for (const char* name : {"expired", "busy", "processing", "untranscribed", "other-owner"})
        write_bytes(m_recordings / (std::string(name) + ".wav"), 8);
    write_bytes(dir() / "elsewhere" / "outside.wav", 8);
    write_bytes(dir() / "elsewhere" / "target.wav", 8);
    fs::create_symlink(dir() / "elsewhere" / "target.wav", m_recordings / "linked.wav");
    fs::create_directory(m_recordings / "stuck.wav");
    write_bytes(m_recordings / "stuck.wav" / "inside", 1);

    add_meeting("expired", folder + "/expired.wav", long_ago);
    // Differs from "expired" only in being named in the list passed to the purge, which is what
    // protects it.
    add_meeting("busy", folder + "/busy.wav", long_ago);
    add_meeting("processing", folder + "/processing.wav", long_ago, "processing");
    add_meeting("untranscribed", folder + "/untranscribed.wav");
    add_meeting("other-owner", folder + "/other-owner.wav");
    add_meeting("outside", (dir() / "elsewhere" / "outside.wav").string(), long_ago);
    // Expired, but its path names another meeting's file. Deleting by path alone would destroy
    // audio that other-owner still needs.
    add_meeting("claims-other", folder + "/other-owner.wav", long_ago);
    add_meeting("linked", folder + "/linked.wav", long_ago);
    add_meeting("stuck", folder + "/stuck.wav", long_ago);

    // The call succeeds even though stuck.wav cannot be removed: one failed removal neither stops
    // the others nor fails the purge, and the id is just missing from the result.
    auto purged = m_store->purge_expired_audio(dir() / "data" / "recordings", {"busy"}, now);
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_THAT(*purged, UnorderedElementsAre("expired", "linked"));

    EXPECT_FALSE(fs::exists(m_recordings / "expired.wav"));
    for (const char* kept : {"busy.wav", "processing.wav", "untranscribed.wav", "other-owner.wav", "stuck.wav/inside"})
        EXPECT_TRUE(fs::exists(m_recordings / kept)) << kept;
    EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "outside.wav"));
    // A link in the meeting's place is unlinked, never followed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_recordings / "linked.wav")));
    EXPECT_TRUE(fs::exists(dir() / "elsewhere" / "target.wav"));

    // A path is cleared only once its file has been removed, so the meetings that were skipped or
    // failed keep theirs.
    for (const char* id : {"busy", "processing", "untranscribed", "outside", "claims-other", "stuck"})
        EXPECT_NE(stored_path(id), "NULL") << id;

    auto missing = m_store->purge_expired_audio(dir() / "no-such-folder", {}, now);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace quorla::data::testing
