// Transcript rows through their life: live captions, the final transcript replacing them, the
// versions later replacements keep, restore, citations, speaker names, edits and paging.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "store_fixture.h"

namespace quorla::data::testing {
namespace {

using ::testing::IsEmpty;

// Follows the transcript rows of a meeting from live captions to final text. Live batches are
// appended; a final transcript replaces all rows of its meeting, and if final rows were there
// before, they are first copied into a version that can be restored or cited. Edits and
// replacements also have to keep the search index in step and leave its deferral flag at 0, so
// many tests check the index row and the flag next to the segments. The clock in
// audio_transcribed_at starts with the first final transcript and is not moved by later ones.
constexpr const char* kNoSpeech = "No speech was found. The audio and previous transcript were retained.";

// Builds a caption 900 ms long. is_final and revision keep their defaults, so a test that depends
// on either sets it or checks what the store made of it.
TranscriptSegment segment(std::string id, std::uint64_t start_ms, std::string text,
                          std::optional<std::string> speaker = std::nullopt, std::string session = "m1") {
    TranscriptSegment s;
    s.id = std::move(id);
    s.session_id = std::move(session);
    s.start_ms = start_ms;
    s.end_ms = start_ms + 900;
    s.text = std::move(text);
    s.speaker_id = std::move(speaker);
    return s;
}

// Keeps the order of the input, so comparing ids also checks the order in which the store returned
// the rows.
std::vector<std::string> ids(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(s.id);
    return out;
}

class TranscriptTest : public StoreTest {
protected:
    // m1 has an audio path because its transcription clock is under test; m2 is there to show that
    // work on one meeting does not touch the other.
    void SetUp() override {
        store = open_store();
        ASSERT_TRUE(store);
        // A recording kept under audio retention, as the recording start inserts it.
        auto meeting = make_session("m1", "2026-02-01T09:00:00+00:00");
        meeting.audio_path = "/data/recordings/m1.wav";
        ASSERT_TRUE(store->insert_session(meeting, true));
        ASSERT_TRUE(store->insert_session(make_session("m2", "2026-02-02T09:00:00+00:00"), true));
    }

    // Reads the text the full-text table holds for the meeting, not the segments, so a missed
    // index update shows up. The id goes into the SQL unescaped and must not contain a quote.
    std::string indexed_transcript(const std::string& id) {
        return raw().value("SELECT transcript FROM session_search WHERE session_id='" + id + "'");
    }
    std::string transcribed_at() { return raw().value("SELECT audio_transcribed_at FROM sessions WHERE id='m1'"); }
    // Must be back at "0" after every bulk write, failed ones included: while it is set, the
    // segment triggers leave the index alone.
    std::string deferred() { return raw().value("SELECT deferred FROM search_index_state"); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // read the caller gets an empty list, and the failure is already recorded.
    std::vector<TranscriptSegment> segments(const std::string& id = "m1") {
        auto all = store->get_segments(id);
        EXPECT_TRUE(all) << all.error();
        return all ? *all : std::vector<TranscriptSegment>{};
    }
    std::vector<TranscriptVersion> versions() {
        auto all = store->transcript_versions("m1");
        EXPECT_TRUE(all) << all.error();
        return all ? *all : std::vector<TranscriptVersion>{};
    }

    std::unique_ptr<Repository> store;
};

TEST_F(TranscriptTest, FirstFinalTranscriptReplacesLiveCaptionsWithoutAVersion) {
    ASSERT_TRUE(store->insert_segments({segment("l1", 0, "hello budget"), segment("l2", 6000, "planning review")}));
    EXPECT_EQ(indexed_transcript("m1"), "hello budget planning review");
    EXPECT_EQ(deferred(), "0");
    // Each query word matches as a prefix: "budg" finds budget and "plan" finds planning, here in
    // two different captions of the same meeting.
    auto found = store->search_with_scope("budg plan", false);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].session.id, "m1");
    // Live captions alone do not start the transcription clock.
    EXPECT_EQ(transcribed_at(), "NULL");

    // Rows take the method's meeting and are final whatever the segments say.
    auto f2 = segment("f2", 2000, "second line", std::nullopt, "m2");
    auto f1 = segment("f1", 0, "first line");
    f1.revision = 3;
    // The segments are passed latest first and f2 names m2. They must come back by start time,
    // both under m1, with m2 still empty.
    ASSERT_TRUE(store->replace_transcript("m1", {f2, f1}));

    auto now = segments();
    ASSERT_EQ(ids(now), (std::vector<std::string>{"f1", "f2"}));
    for (const auto& s : now) {
        EXPECT_TRUE(s.is_final);
        EXPECT_EQ(s.session_id, "m1");
    }
    EXPECT_EQ(now[0].revision, 3);
    EXPECT_THAT(segments("m2"), IsEmpty());
    // Only live captions were replaced, and those are not worth a version; a version needs an
    // earlier final transcript.
    EXPECT_THAT(versions(), IsEmpty());
    EXPECT_EQ(indexed_transcript("m1"), "first line second line");
    EXPECT_EQ(deferred(), "0");
    EXPECT_NE(transcribed_at(), "NULL");
}

TEST_F(TranscriptTest, LaterReplacementKeepsAVersionThatRestoreBringsBack) {
    auto a = segment("a", 0, "alpha words", "S1");
    a.revision = 2;
    ASSERT_TRUE(store->replace_transcript("m1", {a, segment("b", 1000, "beta words", "S2")}));
    ASSERT_TRUE(store->rename_speaker("m1", "S1", "Ana"));
    // A made-up time that the clock would not produce, so any later write to the column is
    // noticed.
    raw().exec("UPDATE sessions SET audio_transcribed_at=12345 WHERE id='m1'");

    ASSERT_TRUE(store->replace_transcript("m1", {segment("c", 0, "gamma words", "S1")}));
    EXPECT_EQ(transcribed_at(), "12345");  // the clock started with the first transcript only

    auto listed = versions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].segment_count, 2u);
    // The copy holds the previous rows exactly as they read then, speaker names included.
    auto stored = raw().value("SELECT segments_json FROM transcript_versions");
    EXPECT_EQ(stored,
              R"([{"id":"a","session_id":"m1","start_ms":0,"end_ms":900,"text":"alpha words","is_final":true,)"
              R"("speaker_id":"S1","speaker_name":"Ana","revision":2},)"
              R"({"id":"b","session_id":"m1","start_ms":1000,"end_ms":1900,"text":"beta words","is_final":true,)"
              R"("speaker_id":"S2","speaker_name":null,"revision":0}])");

    // A later rename shows on the current rows; the copy keeps the name it was taken with.
    ASSERT_TRUE(store->rename_speaker("m1", "S1", "Anabel"));
    EXPECT_EQ(segments()[0].speaker_name, "Anabel");

    // The restore puts back the ids, texts and revisions of the copy. The speaker name is looked
    // up under S1 in the meeting's current names, so it reads "Anabel" although the copy says
    // "Ana".
    ASSERT_TRUE(store->restore_transcript("m1", listed[0].id));
    auto restored = segments();
    ASSERT_EQ(ids(restored), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(restored[0].revision, 2);
    EXPECT_EQ(restored[0].speaker_name, "Anabel");  // names come from the meeting, not the copy
    EXPECT_EQ(indexed_transcript("m1"), "alpha words beta words");

    // The transcript the restore replaced became the newest version: the restore can be undone.
    listed = versions();
    ASSERT_EQ(listed.size(), 2u);
    // Versions are listed newest first, so index 0 is the transcript "c" that the restore pushed
    // out and index 1 is the copy restored from.
    EXPECT_GT(listed[0].id, listed[1].id);
    EXPECT_EQ(listed[0].segment_count, 1u);
    ASSERT_TRUE(store->restore_transcript("m1", listed[0].id));
    EXPECT_EQ(ids(segments()), (std::vector<std::string>{"c"}));
}

TEST_F(TranscriptTest, EmptyFinalTranscriptKeepsEverything) {
    ASSERT_TRUE(store->replace_transcript("m1", {segment("a", 0, "kept")}));
    ASSERT_TRUE(store->replace_transcript("m1", {segment("b", 0, "kept too")}));
    // A live caption after the final text makes the state mixed: two rows and one version. The
    // refused empty transcript must keep all of it, the caption included.
    ASSERT_TRUE(store->insert_segments({segment("live", 5000, "caption")}));
    const auto before = segments();
    const auto clock = transcribed_at();

    auto empty = store->replace_transcript("m1", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), kNoSpeech);
    EXPECT_EQ(segments(), before);
    EXPECT_EQ(versions().size(), 1u);
    EXPECT_EQ(transcribed_at(), clock);
    EXPECT_EQ(indexed_transcript("m1"), "kept too caption");
}

TEST_F(TranscriptTest, RestoreRefusesAVersionOfAnotherMeeting) {
    ASSERT_TRUE(store->replace_transcript("m2", {segment("x", 0, "one", std::nullopt, "m2")}));
    ASSERT_TRUE(store->replace_transcript("m2", {segment("y", 0, "two", std::nullopt, "m2")}));
    auto theirs = store->transcript_versions("m2");
    ASSERT_TRUE(theirs && theirs->size() == 1u);

    // A version of another meeting and an id that does not exist give the same answer, so the
    // lookup has to match the meeting as well as the version id.
    for (std::int64_t id : {(*theirs)[0].id, std::int64_t{999}}) {
        auto restored = store->restore_transcript("m1", id);
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), "Transcript version no longer exists");
    }
    EXPECT_THAT(segments(), IsEmpty());
}

TEST_F(TranscriptTest, CitationsReachEveryVersionButNotDamagedOnes) {
    // 22 replacements leave 21 versions; the oldest one holds segment "v0".
    for (int i = 0; i <= 21; ++i)
        ASSERT_TRUE(
            store->replace_transcript("m1", {segment("v" + std::to_string(i), 0, "take " + std::to_string(i))}));
    // The list stops at 20 although 21 versions are stored. Citations must not take this limit
    // over, since "v0" sits in the 21st.
    EXPECT_EQ(versions().size(), 20u);

    // Two checks in one: the outer value says the lookup worked, the inner one that a segment was
    // found. An unknown id is a success with nothing inside.
    auto current = store->citation_source("m1", "v21");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->text, "take 21");
    auto oldest = store->citation_source("m1", "v0");
    ASSERT_TRUE(oldest) << oldest.error();
    ASSERT_TRUE(*oldest);
    EXPECT_EQ((*oldest)->text, "take 0");
    auto none = store->citation_source("m1", "nowhere");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // A damaged copy counts 0 in the list, and a lookup that reaches it fails with the JSON
    // error, not with "not found".
    raw().exec(
        "UPDATE transcript_versions SET segments_json='[{\"id\":' WHERE id=(SELECT max(id) FROM transcript_versions)");
    EXPECT_EQ(versions()[0].segment_count, 0u);
    EXPECT_EQ(versions()[1].segment_count, 1u);
    // The newest copy is the damaged one and "v0" is in the oldest, so this lookup cannot succeed
    // without meeting the damage.
    auto damaged = store->citation_source("m1", "v0");
    ASSERT_FALSE(damaged);
    EXPECT_FALSE(damaged.error().empty());
    // "v21" is among the current rows, so the damaged copy does not get in its way.
    auto still_current = store->citation_source("m1", "v21");
    EXPECT_TRUE(still_current && *still_current);
}

TEST_F(TranscriptTest, EditsNeedTheCurrentRevision) {
    ASSERT_TRUE(store->replace_transcript("m1", {segment("a", 0, "teh plan")}));
    // The last argument is the revision the editor last saw. A successful edit raises it by one,
    // here from 0 to 1, and refreshes the index.
    ASSERT_TRUE(store->edit_segment("a", "the plan", 0));
    EXPECT_EQ(segments()[0].text, "the plan");
    EXPECT_EQ(segments()[0].revision, 1);
    EXPECT_TRUE(segments()[0].is_final);
    EXPECT_EQ(indexed_transcript("m1"), "the plan");

    // "a" is now at revision 1, so 0 is stale. A missing segment gets the same message, since
    // reloading is the remedy for both.
    for (auto [id, revision] : {std::pair{"a", 0}, std::pair{"missing", 0}}) {
        auto stale = store->edit_segment(id, "overwritten", revision);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error(), "Transcript changed. Reload it before saving.");
    }
    EXPECT_EQ(segments()[0].text, "the plan");
}

TEST_F(TranscriptTest, FailedLiveBatchLeavesNoRowAndTheIndexAsItWas) {
    ASSERT_TRUE(store->insert_segments({segment("l1", 0, "first")}));
    // The second row repeats the stored id "l1". The batch is one unit, so "l2", which is valid by
    // itself, must vanish too.
    auto batch = store->insert_segments({segment("l2", 1000, "second"), segment("l1", 2000, "duplicate")});
    ASSERT_FALSE(batch);
    EXPECT_EQ(ids(segments()), std::vector<std::string>{"l1"});
    EXPECT_EQ(indexed_transcript("m1"), "first");
    // A flag left at 1 by the failed batch would silently stop later segment changes from reaching
    // the index.
    EXPECT_EQ(deferred(), "0");

    // A row naming a meeting that does not exist fails the batch the same way.
    EXPECT_FALSE(store->insert_segments({segment("l3", 1000, "third"), segment("l4", 0, "x", {}, "ghost")}));
    EXPECT_EQ(ids(segments()), std::vector<std::string>{"l1"});
    // An empty live batch is a success that does nothing, unlike an empty final transcript, which
    // is refused.
    EXPECT_TRUE(store->insert_segments({}));
}

TEST_F(TranscriptTest, LiveCaptionPagesFollowTheRowIdCursor) {
    struct Case {
        int rows;
        std::size_t page;
        bool has_more;
    };
    // A page holds at most 200 rows. Exactly 200 must not announce more, while 201 gives a full
    // page and one row for the next.
    for (auto c : {Case{0, 0, false}, Case{200, 200, false}, Case{201, 200, true}}) {
        SCOPED_TRACE(c.rows);
        raw().exec("DELETE FROM transcript_segments");
        // A final row first: final rows never appear in a page.
        ASSERT_TRUE(store->replace_transcript("m1", {segment("final", 0, "done")}));
        raw().exec("DELETE FROM transcript_segments WHERE is_final=0");
        std::vector<TranscriptSegment> batch;
        // Start times run backwards, 10000, 9999 and so on, so a page sorted by time would begin
        // with the wrong caption.
        for (int i = 0; i < c.rows; ++i) batch.push_back(segment("c" + std::to_string(i), 10'000 - i, "w"));
        ASSERT_TRUE(store->insert_segments(batch));

        // With no rows, a cursor of 7 goes in and must come back unchanged; falling back to 0
        // would make a polling reader start over.
        const std::int64_t after = c.rows == 0 ? 7 : 0;
        auto page = store->get_live_captions("m1", after);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->segments.size(), c.page);
        EXPECT_EQ(page->has_more, c.has_more);
        if (c.page == 0) {
            EXPECT_EQ(page->cursor, after);
            continue;
        }
        // Row-id order, which is insertion order, not time order.
        EXPECT_EQ(page->segments.front().id, "c0");
        EXPECT_EQ(page->segments.back().id, "c199");
        // The cursor is the row id of the last caption returned, and the next page starts after
        // it. For 201 rows that leaves only c200, and for 200 rows nothing.
        EXPECT_EQ(std::to_string(page->cursor), raw().value("SELECT rowid FROM transcript_segments WHERE id='c199'"));
        auto next = store->get_live_captions("m1", page->cursor);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->segments.size(), c.rows - c.page);
        EXPECT_FALSE(next->has_more);
    }
}

}  // namespace
}  // namespace quorla::data::testing
