// Turning speaker turns into segment labels, and the fallback from the meeting's audio mode.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transcription/speakers/speakers.h"
#include "transcription/speakers/turn_assignment.h"

namespace quorla::transcription::speakers {
namespace {

data::TranscriptSegment segment(std::uint64_t start_ms, std::uint64_t end_ms,
                                std::optional<std::string> speaker = std::nullopt) {
    data::TranscriptSegment s;
    s.id = "s" + std::to_string(start_ms);
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.speaker_id = std::move(speaker);
    return s;
}

constexpr std::size_t kA = 4;  // cluster numbers need not start at 0
constexpr std::size_t kB = 7;

struct DominanceCase {
    const char* name;
    std::vector<SpeakerTurn> turns;
    std::uint64_t start_ms;
    std::uint64_t end_ms;
    // False means that the segment must keep the label it had before the call.
    bool labelled;
};

// A cluster labels a segment when its clipped turns add up to at least 60 % of the segment's
// length and to more than 1.5 times the runner-up. The share is of the segment, not of the speech:
// 590 ms alone in 1,000 ms fails. 600 against 400 is exactly 1.5 and fails, while 601 against 399
// gives about 1.506 and passes.
TEST(SpeakersAssignment, LabelsOnlyClearlyDominantClusters) {
    const DominanceCase cases[] = {
        {"700 ms of A against 300 ms of B", {{0, 700, kA}, {700, 1000, kB}}, 0, 1000, true},
        {"500 ms of A against 400 ms of B: A below 60 %", {{0, 500, kA}, {500, 900, kB}}, 0, 1000, false},
        {"590 ms of A alone", {{410, 1000, kA}}, 0, 1000, false},
        {"600 ms of A alone: exactly 60 %", {{400, 1000, kA}}, 0, 1000, true},
        {"A at exactly 1.5 times B is not dominant", {{0, 600, kA}, {600, 1000, kB}}, 0, 1000, false},
        {"A just above 1.5 times B", {{0, 601, kA}, {601, 1000, kB}}, 0, 1000, true},
        {"totals add up over a cluster's turns", {{0, 350, kA}, {350, 650, kB}, {650, 1000, kA}}, 0, 1000, true},
        {"equal totals", {{0, 500, kA}, {500, 1000, kB}}, 0, 1000, false},
        {"turns before and after the segment don't count", {{0, 1000, kA}, {2000, 3000, kB}}, 1000, 2000, false},
        {"overlap is clipped to the segment", {{0, 5000, kA}}, 1000, 2000, true},
        {"no turns at all", {}, 0, 1000, false},
        {"a segment of zero length", {{0, 5000, kA}}, 1000, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preset label tells a segment left alone from one that was cleared. As the list holds
        // a single segment, a label is "speaker-1" whatever the cluster number.
        std::vector<data::TranscriptSegment> segments{segment(c.start_ms, c.end_ms, "before")};
        assign_speakers(c.turns, segments);
        EXPECT_EQ(segments[0].speaker_id, c.labelled ? "speaker-1" : "before");
    }
}

// Numbers are handed out in order of segment start, not by cluster number or list position. The
// segment at 500 makes B speaker-1, the one at 4,500 makes A speaker-2, and the one at 8,500 finds
// B already numbered. The segment from 3,000 to 5,000 has 1,000 ms of each, so neither reaches 60
// %.
TEST(SpeakersAssignment, NumbersSpeakersByFirstSegmentInTimeAndKeepsListOrder) {
    // Turns arrive unsorted; cluster B speaks first, then A, then B again.
    const std::vector<SpeakerTurn> turns{{4000, 8000, kA}, {0, 4000, kB}, {8000, 12000, kB}};
    std::vector<data::TranscriptSegment> segments{
        segment(8500, 11000),               // B
        segment(4500, 7000, "microphone"),  // A, replaces the earlier value
        segment(500, 3000),                 // B: first in time, so speaker-1
        segment(3000, 5000, "kept"),        // half A, half B: unchanged
    };
    assign_speakers(turns, segments);
    EXPECT_EQ(segments[0].start_ms, 8500u);
    EXPECT_EQ(segments[0].speaker_id, "speaker-1");
    EXPECT_EQ(segments[1].speaker_id, "speaker-2");
    EXPECT_EQ(segments[2].speaker_id, "speaker-1");
    EXPECT_EQ(segments[3].speaker_id, "kept");
}

// From 1,000 to 2,000 both clusters have 1,000 ms, so there is no label and no number is used up;
// A therefore becomes speaker-1 at 5,000. Dropping turns from the front by position, once a
// later-starting one has ended, would lose A there.
TEST(SpeakersAssignment, LongTurnStillCountsAfterShorterOnesStartedLater) {
    // Sorted by start, the long turn of A comes first and must not be skipped for later segments.
    const std::vector<SpeakerTurn> turns{{0, 10000, kA}, {1000, 2000, kB}, {2500, 3000, kB}};
    std::vector<data::TranscriptSegment> segments{segment(1000, 2000), segment(5000, 6000)};
    assign_speakers(turns, segments);
    EXPECT_EQ(segments[0].speaker_id, std::nullopt);
    EXPECT_EQ(segments[1].speaker_id, "speaker-1");
}

// Two modes name a source and fill the gap with it; the other modes listed, "both" among them,
// leave the speaker empty.
TEST(SpeakersAssignment, AudioModeFillsOnlySegmentsWithoutSpeaker) {
    struct Case {
        const char* mode;
        std::optional<std::string> want;
    };
    const Case cases[] = {{"system_audio", "meeting-audio"}, {"microphone", "microphone"}, {"both", std::nullopt},
                          {"automatic", std::nullopt},       {"unknown", std::nullopt},    {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The second segment already has a label, which the fallback must not overwrite in any
        // mode.
        std::vector<data::TranscriptSegment> segments{segment(0, 1000), segment(1000, 2000, "speaker-1")};
        apply_audio_mode_fallback(c.mode, segments);
        EXPECT_EQ(segments[0].speaker_id, c.want);
        EXPECT_EQ(segments[1].speaker_id, "speaker-1");
    }
}

}  // namespace
}  // namespace quorla::transcription::speakers
