// Reading and changing transcripts through the real dispatcher, over a real store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/meeting_store_fixture.h"

namespace quorla::app {
namespace {

using quorla::testing::MeetingStoreTest;

// Both refusals are compared as whole strings, so a changed word fails the cases that use them.
constexpr std::string_view kBadName = "Use a speaker name between 1 and 100 characters";
constexpr std::string_view kBadText = "Transcript text must be nonempty and under 100 KB";

// Segments last 1000 ms, so starts of 0 and 1000 lie end to end, and they share SPEAKER_00, which
// is why one rename reaches the whole of m1.
data::TranscriptSegment segment(std::string id, std::string session_id, std::uint64_t start_ms, std::string text,
                                bool is_final = true) {
    data::TranscriptSegment s;
    s.id = std::move(id);
    s.session_id = std::move(session_id);
    s.start_ms = start_ms;
    s.end_ms = start_ms + 1000;
    s.text = std::move(text);
    s.is_final = is_final;
    s.speaker_id = "SPEAKER_00";
    return s;
}

// Counts pieces, not bytes: repeat("\xC3\xA9", 101) gives 101 characters in 202 bytes. Zero times
// gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class TranscriptCommands : public MeetingStoreTest {
protected:
    // Leaves m1 with a transcript and no versions, m2 with one earlier version, and busy with a
    // transcript that may not be changed. The checks are EXPECT because GoogleTest's ASSERT macros
    // return from the function, which a constructor does not allow.
    TranscriptCommands() {
        add_meeting("m1");
        add_meeting("m2");
        add_meeting("busy");
        EXPECT_TRUE(store().replace_transcript(
            "m1", {segment("s1", "m1", 0, "Hello there."), segment("s2", "m1", 1000, " General  Kenobi ")}));
        EXPECT_TRUE(store().replace_transcript("m2", {segment("t1", "m2", 0, "First take.")}));
        // Replacing t1 with t2 makes the store keep the first take as a version. The version,
        // citation and restore tests depend on this second write.
        EXPECT_TRUE(store().replace_transcript("m2", {segment("t2", "m2", 0, "Second take.")}));
        EXPECT_TRUE(store().replace_transcript("busy", {segment("u1", "busy", 0, "Still going.")}));
        mark_busy("busy");
    }

    // Versions come newest first, so index 0 is the latest one kept. The meeting needs at least
    // one version, because at(0) throws on an empty list.
    std::int64_t newest_version(const std::string& id) { return store().transcript_versions(id).value().at(0).id; }
    Json transcript(const std::string& id) { return call("get_transcript", {{"sessionId", id}}).value(); }
};

// Runs refused changes against one fixture and then checks that m1 is untouched. The busy cases
// also carry a blank name, a blank text or a version the meeting does not have, so they pass only
// if the busy check comes before the others.
TEST_F(TranscriptCommands, ChangesAreRefusedWithTheirSentencesBusyFirst) {
    const Json blank_name = {{"sessionId", "busy"}, {"speakerId", "SPEAKER_00"}, {"name", "  "}};
    auto rename = [](std::string name) {
        return Json{{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", std::move(name)}};
    };
    auto edit = [](std::string session, std::string segment_id, std::string text, std::int64_t revision = 0) {
        return Json{{"sessionId", std::move(session)},
                    {"segmentId", std::move(segment_id)},
                    {"text", std::move(text)},
                    {"revision", revision}};
    };
    struct Case {
        const char* name;
        const char* command;
        Json args;
        std::string want;
    };
    // The name limit applies to the text as sent: a space, 99 letters and a space make 101
    // characters and are refused, although trimming would leave 99. Segment t2 and the version
    // from m2 both exist, so those cases show that a row is looked up within the named meeting and
    // not by its id alone. Revision 7 fails because s1 is still at 0.
    const Case cases[] = {
        {"rename while busy, before the name is looked at", "rename_speaker", blank_name,
         "Wait for processing to finish before renaming speakers"},
        {"empty name", "rename_speaker", rename(""), std::string(kBadName)},
        {"only spaces", "rename_speaker", rename("   "), std::string(kBadName)},
        {"101 characters", "rename_speaker", rename(repeat("a", 101)), std::string(kBadName)},
        {"99 characters and two spaces", "rename_speaker", rename(" " + repeat("a", 99) + " "), std::string(kBadName)},
        {"101 two-byte characters", "rename_speaker", rename(repeat("\xC3\xA9", 101)), std::string(kBadName)},
        {"edit while busy", "edit_transcript_segment", edit("busy", "u1", ""),
         "Wait for processing to finish before editing the transcript"},
        {"blank text", "edit_transcript_segment", edit("m1", "s1", " \n\t "), std::string(kBadText)},
        {"100,001 bytes", "edit_transcript_segment", edit("m1", "s1", repeat("x", 100'001)), std::string(kBadText)},
        {"another meeting's segment", "edit_transcript_segment", edit("m1", "t2", "Mine now"),
         "Transcript segment no longer exists"},
        {"stale revision", "edit_transcript_segment", edit("m1", "s1", "Changed", 7),
         "Transcript changed. Reload it before saving."},
        {"restore while busy",
         "restore_transcript_version",
         {{"sessionId", "busy"}, {"versionId", 1}},
         "Wait for processing to finish before restoring a transcript"},
        {"another meeting's version",
         "restore_transcript_version",
         {{"sessionId", "m1"}, {"versionId", newest_version("m2")}},
         "Transcript version no longer exists"},
    };
    const Json m1_before = transcript("m1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.want);
    }
    EXPECT_EQ(transcript("m1"), m1_before);
    EXPECT_TRUE(store().transcript_versions("m1").value().empty());
}

TEST_F(TranscriptCommands, EditIsOptimisticAndStoresTheTrimmedText) {
    // The edit is accepted while the revision sent matches the stored one, then raises it from 0
    // to 1, so the same request cannot succeed twice.
    const Json request = {{"sessionId", "m1"}, {"segmentId", "s2"}, {"text", "  General Kenobi!  "}, {"revision", 0}};
    EXPECT_EQ(call("edit_transcript_segment", request).value(), Json(nullptr));
    const Json edited = transcript("m1").at(1);
    EXPECT_EQ(edited.at("text"), "General Kenobi!");
    EXPECT_EQ(edited.at("revision"), 1);
    // The same request again was made from a stale read.
    auto again = call("edit_transcript_segment", request);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Transcript changed. Reload it before saving.");

    // Exactly 100,000 bytes is still accepted.
    const Json longest = {{"sessionId", "m1"}, {"segmentId", "s2"}, {"text", repeat("x", 100'000)}, {"revision", 1}};
    // This request names revision 1, left by the first edit and not raised by the refused repeat.
    // One more byte would be refused, as the 100,001-byte case above shows.
    EXPECT_EQ(call("edit_transcript_segment", longest).value(), Json(nullptr));
    // An edit changes the segment in place and keeps no version.
    EXPECT_TRUE(store().transcript_versions("m1").value().empty());
}

TEST_F(TranscriptCommands, RenameSpeakerStoresTheTrimmedNameCountingCharacters) {
    struct Case {
        std::string sent;
        std::string stored;
    };
    // The two-byte case separates characters from bytes: a limit of 100 bytes would refuse these
    // 200 bytes.
    const Case cases[] = {
        {" Ana ", "Ana"},
        {repeat("a", 100), repeat("a", 100)},
        {repeat("\xC3\xA9", 100), repeat("\xC3\xA9", 100)},  // 200 bytes, 100 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        auto answer = call("rename_speaker", {{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", c.sent}});
        ASSERT_TRUE(answer) << answer.error();
        for (const auto& s : transcript("m1")) EXPECT_EQ(s.at("speaker_name"), c.stored);
    }
}

TEST_F(TranscriptCommands, ReadsGiveSegmentsAPlainCopyLiveCaptionPagesAndCitations) {
    const Json segments = transcript("m1");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments.at(0).at("id"), "s1");
    // Texts joined by one space, exactly as stored.
    EXPECT_EQ(call("copy_transcript", {{"sessionId", "m1"}}).value(), Json("Hello there.  General  Kenobi "));
    // An unknown meeting reads as an empty transcript, not as an error.
    EXPECT_EQ(call("copy_transcript", {{"sessionId", "nobody"}}).value(), Json(""));
    EXPECT_EQ(transcript("nobody"), Json::array());

    add_meeting("live");
    ASSERT_TRUE(
        store().insert_segments({segment("c1", "live", 0, "one", false), segment("c2", "live", 1000, "two", false)}));
    auto page = call("get_live_captions", {{"sessionId", "live"}, {"after", 0}});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->at("segments").size(), 2u);
    EXPECT_EQ(page->at("has_more"), false);
    // The cursor marks how far the reader has got. Asking again from it gives no segments and the
    // same cursor, so repeated polling neither repeats captions nor moves backwards.
    const auto cursor = page->at("cursor").get<std::int64_t>();
    auto empty = call("get_live_captions", {{"sessionId", "live"}, {"after", cursor}});
    EXPECT_EQ(empty->at("segments"), Json::array());
    EXPECT_EQ(empty->at("cursor"), cursor);

    auto versions = call("get_transcript_versions", {{"sessionId", "m2"}});
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(versions->at(0).at("segment_count"), 1);
    // A passage replaced since its citation comes from the version that has it.
    EXPECT_EQ(call("get_citation_source", {{"sessionId", "m2"}, {"segmentId", "t1"}})->at("text"), "First take.");
    // A segment found neither in the transcript nor in a version gives null, and the call still
    // succeeds.
    EXPECT_EQ(call("get_citation_source", {{"sessionId", "m2"}, {"segmentId", "nowhere"}}).value(), Json(nullptr));
}

TEST_F(TranscriptCommands, RestoreKeepsTheReplacedTranscriptSoItCanBeUndone) {
    // The whole JSON is kept, so the final comparison covers ids and revisions as well as the
    // text.
    const Json second = transcript("m2");
    EXPECT_EQ(call("restore_transcript_version", {{"sessionId", "m2"}, {"versionId", newest_version("m2")}}).value(),
              Json(nullptr));
    EXPECT_EQ(transcript("m2").at(0).at("text"), "First take.");
    // The first restore stored the second take as the newest version, so newest_version must be
    // asked again: it now names that take, and restoring it undoes the first restore.
    EXPECT_EQ(call("restore_transcript_version", {{"sessionId", "m2"}, {"versionId", newest_version("m2")}}).value(),
              Json(nullptr));
    EXPECT_EQ(transcript("m2"), second);
}

TEST_F(TranscriptCommands, StoreFailuresKeepTheirPrefixesOrPassBare) {
    add_meeting("damaged");
    ASSERT_TRUE(store().insert_segments({segment("d1", "damaged", 0, "fine", false)}));
    // x'00' is a BLOB literal, and SQLite keeps a BLOB as it is even in a text column, so reading
    // d1 as text fails. This has to run before updates on the table are refused below.
    raw_sql("UPDATE transcript_segments SET text = x'00' WHERE id = 'd1'");
    refuse_write("BEFORE INSERT ON session_speakers", "speaker refused");
    refuse_write("BEFORE UPDATE ON transcript_segments", "edit refused");
    refuse_write("BEFORE DELETE ON transcript_segments", "restore refused");
    // The expected errors are taken from the store itself, which leaves the cases to test only
    // whether a command adds a prefix.
    const std::string unreadable = store().get_segments("damaged").error();
    const std::string unreadable_live = store().get_live_captions("damaged", 0).error();

    struct Case {
        const char* command;
        Json args;
        std::string want;
    };
    // Only the two transcript reads add a prefix here. Editing d1 gives the read error and not
    // "edit refused", so the stored segment is read before the update is tried.
    const Case cases[] = {
        {"get_transcript", {{"sessionId", "damaged"}}, "Failed to get transcript: " + unreadable},
        {"copy_transcript", {{"sessionId", "damaged"}}, "Failed to get transcript: " + unreadable},
        {"get_live_captions", {{"sessionId", "damaged"}, {"after", 0}}, unreadable_live},
        {"rename_speaker", {{"sessionId", "m1"}, {"speakerId", "SPEAKER_00"}, {"name", "Ana"}}, "speaker refused"},
        {"edit_transcript_segment",
         {{"sessionId", "m1"}, {"segmentId", "s1"}, {"text", "x"}, {"revision", 0}},
         "edit refused"},
        {"edit_transcript_segment",
         {{"sessionId", "damaged"}, {"segmentId", "d1"}, {"text", "x"}, {"revision", 0}},
         unreadable},
        {"restore_transcript_version", {{"sessionId", "m2"}, {"versionId", newest_version("m2")}}, "restore refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.want);
    }

    // Dropped last, because the restore case above needs a version of m2 to exist.
    raw_sql("DROP TABLE transcript_versions");
    auto versions = call("get_transcript_versions", {{"sessionId", "m2"}});
    ASSERT_FALSE(versions);
    EXPECT_EQ(versions.error(), store().transcript_versions("m2").error());
}

}  // namespace
}  // namespace quorla::app
