// The labelling run over scripted segmenters and extractors: frame masks, solo clips, turns,
// clusters, windows and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "transcription/speakers/labelling.h"
#include "transcription/speakers/voice_clusters.h"
#include "transcription/speakers/voice_frames.h"

namespace quorla::transcription::speakers {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frames [first, end) of a window speaking `segmentation_class`.
struct ClassRun {
    std::size_t first;
    std::size_t end;
    std::size_t segmentation_class;
};

// One-hot scores over 589 frames; frames outside the runs are class 0 (nobody).
SegmentationScores scores_of(std::initializer_list<ClassRun> runs) {
    // Scores lie flat, frame after frame, with kSegmentationClasses values each. 589 frames make
    // up one window of 160,000 samples: frame f starts at sample 721 + 270 × f, so the last one
    // ends at 159,750.
    SegmentationScores s{589, std::vector<float>(589 * kSegmentationClasses, 0.0f)};
    for (std::size_t f = 0; f < s.frames; ++f) s.scores[f * kSegmentationClasses] = 1.0f;
    for (const auto& run : runs)
        for (std::size_t f = run.first; f < run.end; ++f) {
            // Class 0 is cleared before the run's class is set, so a run of class 0 itself still
            // ends up with 1.
            s.scores[f * kSegmentationClasses] = 0.0f;
            s.scores[f * kSegmentationClasses + run.segmentation_class] = 1.0f;
        }
    return s;
}

// Hands out its answers in call order and keeps the windows it was given. A call beyond the script
// throws from at(), so an unexpected extra window fails the test.
class ScriptedSegmenter final : public SpeakerSegmenter {
public:
    explicit ScriptedSegmenter(std::vector<Result<SegmentationScores>> answers) : m_answers(std::move(answers)) {}

    Result<SegmentationScores> segment(std::span<const float> window) override {
        // The window is copied, as a span doesn't keep its samples alive. It must be stored before
        // the next line, which takes the answer's index from the new size.
        windows.emplace_back(window.begin(), window.end());
        return m_answers.at(windows.size() - 1);
    }

    std::vector<std::vector<float>> windows;

private:
    std::vector<Result<SegmentationScores>> m_answers;
};

// Works like the scripted segmenter but records just the clip lengths, which show both the order
// of the calls and how much solo speech each voice had.
class ScriptedExtractor final : public SpeakerEmbeddingExtractor {
public:
    explicit ScriptedExtractor(std::vector<Result<std::vector<float>>> answers) : m_answers(std::move(answers)) {}

    Result<std::vector<float>> embed(std::span<const std::int16_t> clip) override {
        clip_sizes.push_back(clip.size());
        return m_answers.at(clip_sizes.size() - 1);
    }

    std::vector<std::size_t> clip_sizes;

private:
    std::vector<Result<std::vector<float>>> m_answers;
};

// Fails to read the window that starts at `failing_frame`.
class FailingFrames final : public MonoFrames {
public:
    // A failing_frame that no window starts at, such as ~0ull, makes every read in these tests
    // succeed.
    FailingFrames(std::uint64_t total, std::uint64_t failing_frame) : m_total(total), m_failing(failing_frame) {}
    std::uint64_t total_frames() const override { return m_total; }
    Result<std::vector<float>> read(std::uint64_t first, std::size_t count) override {
        if (first == m_failing) return fail("Invalid WAV position: Input/output error");
        // A read near the end is cut to what is left. `first` must not lie beyond the total,
        // because the subtraction is unsigned. The samples are non-zero so that the window isn't
        // skipped as silent.
        return std::vector<float>(std::min<std::uint64_t>(count, m_total - first), 0.25f);
    }

private:
    std::uint64_t m_total;
    std::uint64_t m_failing;
};

data::TranscriptSegment segment(std::uint64_t start_ms, std::uint64_t end_ms,
                                std::optional<std::string> speaker = std::nullopt) {
    data::TranscriptSegment s;
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.speaker_id = std::move(speaker);
    return s;
}

// Vectors on different axes have similarity 0 and so open separate clusters; the same axis gives 1
// and merges. `axis` must be below `length`.
std::vector<float> unit(std::size_t axis, std::size_t length = 16) {
    std::vector<float> v(length, 0.0f);
    v[axis] = 1.0f;
    return v;
}

// A mask has one bit per local voice: classes 1 to 3 are single voices, 4 to 6 are pairs. Scores
// are compared in total order, from negative NaN through -0 and +0 up to positive NaN, so NaN has
// a defined place. In the last case classes 0 and 1 tie at +0, and the later one wins, giving mask
// 1.
TEST(SpeakersFrames, MasksFollowTheBestClassInTotalOrder) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        std::uint8_t mask;
    };
    const Case cases[] = {
        {"nobody", {9, 0, 0, 0, 0, 0, 0}, 0},
        {"voice 0", {0, 9, 0, 0, 0, 0, 0}, 1},
        {"voice 1", {0, 0, 9, 0, 0, 0, 0}, 2},
        {"voice 2", {0, 0, 0, 9, 0, 0, 0}, 4},
        {"voices 0 and 1", {0, 0, 0, 0, 9, 0, 0}, 3},
        {"voices 0 and 2", {0, 0, 0, 0, 0, 9, 0}, 5},
        {"voices 1 and 2", {0, 0, 0, 0, 0, 0, 9}, 6},
        {"a tie goes to the later class", {0, 5, 0, 0, 5, 0, 0}, 3},
        {"NaN ranks above infinity", {kNaN, kInf, 0, 0, 0, 0, 0}, 0},
        {"negative NaN ranks lowest", {-kNaN, -kInf, -kInf, -kInf, -kInf, -kInf, -kInf}, 6},
        {"+0 ranks above -0", {0, 0, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frame_masks({1, c.scores}), FrameMasks{c.mask});
    }
    // Frames are limited both by the declared count and by whole groups of seven scores.
    EXPECT_EQ(frame_masks({3, std::vector<float>(7 * 2 + 3, 0.0f)}).size(), 2u);
    // Here the declared count is the limit: the scores would fill two frames, but one is declared.
    EXPECT_EQ(frame_masks({1, std::vector<float>(7 * 2, 0.0f)}).size(), 1u);
}

TEST(SpeakersFrames, ClipTakesSoloFramesWithinTheAudioRead) {
    // Each sample encodes its position, so the clip shows which samples it took.
    std::vector<float> audio(160'000);
    // Values stay below 0.8, so the conversion to 16 bits clips none of them and each position can
    // be recovered.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i) / 200'000.0f;
    // One 16-bit step equals 200,000 / 32,767, about 6.1 positions, and truncation rounds down;
    // hence the tolerance of 7 below.
    auto position = [](std::int16_t v) { return static_cast<double>(v) / 32767.0 * 200'000.0; };

    FrameMasks masks(589, 0);
    masks[0] = 1;
    masks[1] = 3;  // voice 0 with voice 1: not solo
    masks[588] = 1;
    // The last argument is the voice's mask bit, not its index: 1 is voice 0. A frame counts as
    // solo when its mask is exactly that bit, which leaves out the 3 in frame 1.
    const auto clip = solo_clip(audio, masks, 1);
    ASSERT_EQ(clip.size(), 2u * 270u);
    EXPECT_NEAR(position(clip[0]), 721, 7);        // frame 0 starts at sample 721
    EXPECT_NEAR(position(clip[269]), 990, 7);      // … and ends at 990
    EXPECT_NEAR(position(clip[270]), 159'481, 7);  // frame 588 covers 159,481 to 159,750
    EXPECT_NEAR(position(clip[539]), 159'750, 7);

    // A 5-second recording: frames past the audio read give nothing.
    const std::span<const float> five_seconds(audio.data(), 80'000);
    // Frame 293 starts at sample 79,831 and gives its first 169 samples: 293 × 270 + 169 = 79,279,
    // which is 80,000 - 721.
    EXPECT_EQ(solo_clip(five_seconds, FrameMasks(589, 1), 1).size(), 80'000u - 721u);
}

// Samples are limited to ±1, multiplied by 32,767 and cut towards zero: 0.5 gives 16,383.5 and so
// 16,383. The lowest value is therefore -32,767, not -32,768, and NaN becomes silence.
TEST(SpeakersFrames, SamplesBecomeTruncatedSixteenBitValues) {
    const std::pair<float, std::int16_t> cases[] = {
        {0.5f, 16383},   {-0.5f, -16383}, {1.5f, 32767},     {-2.0f, -32767}, {kInf, 32767},
        {-kInf, -32767}, {kNaN, 0},       {0.99999f, 32766}, {1e-5f, 0},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(to_pcm16(in), want);
    }
}

// A run must be longer than 1,600 samples after it is cut to the audio. Times are whole
// milliseconds, rounded down at 16 samples each: six frames run from 721 / 16 = 45 to 2,341 / 16 =
// 146.
TEST(SpeakersFrames, TurnsAreRunsLongerThanATenthOfASecond) {
    struct Case {
        const char* name;
        std::size_t first;
        std::size_t end;
        std::size_t audio_frames;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> turns_ms;
    };
    const Case cases[] = {
        {"5 frames (1,350 samples) are too short", 0, 5, 160'000, {}},
        {"6 frames (1,620 samples) are a turn", 0, 6, 160'000, {{45, 146}}},
        {"cut by the end of the audio to 1,600 samples", 0, 6, 721 + 1'600, {}},
        {"cut to 1,601 samples", 0, 6, 721 + 1'601, {{45, 145}}},
        {"the last frame", 583, 589, 160'000, {{(160'000 + 158'131) / 16, (160'000 + 159'751) / 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameMasks masks(589, 0);
        for (std::size_t f = c.first; f < c.end; ++f) masks[f] = (f % 2) ? 2 : 3;  // alone or not, both count
        // The last case pretends to be the second window, to check that the window's start is
        // added before the division by 16.
        const std::uint64_t window_start = c.first == 583 ? 160'000 : 0;
        // 2 is the bit of voice 1, and 5 is a cluster number that is passed through to the turns.
        const auto turns = voice_turns(masks, 2, c.audio_frames, window_start, 5);
        // The loop below indexes both lists, so a difference in length has to stop the test here.
        ASSERT_EQ(turns.size(), c.turns_ms.size());
        for (std::size_t i = 0; i < turns.size(); ++i) {
            EXPECT_EQ(turns[i].start_ms, c.turns_ms[i].first);
            EXPECT_EQ(turns[i].end_ms, c.turns_ms[i].second);
            EXPECT_EQ(turns[i].cluster, 5u);
        }
    }
}

// An embedding joins the most similar cluster from 0.6 upwards; otherwise it opens a new one while
// there are fewer than twelve. The centroid is a running mean made unit length again: (1, 0) and
// (0.6, 0.8) average to (0.8, 0.4), whose length is √0.8.
TEST(SpeakersClusters, MergesFromSixTenthsAndStopsAtTwelve) {
    VoiceClusters clusters;
    EXPECT_EQ(clusters.assign(unit(0)), 0u);
    // (0.6, 0.8) against (1, 0): a similarity of exactly 0.6 merges.
    EXPECT_EQ(clusters.assign(*unit_length({3, 4})), 0u);
    const auto& merged = clusters.clusters()[0];
    EXPECT_EQ(merged.count, 2u);
    EXPECT_NEAR(merged.centroid[0], 0.8 / std::sqrt(0.8), 1e-6);  // (0.8, 0.4) made unit length
    EXPECT_NEAR(merged.centroid[1], 0.4 / std::sqrt(0.8), 1e-6);

    // Axes 2 to 12 are eleven new voices, numbered 1 to 11 after cluster 0, which fills the list.
    for (std::size_t axis = 2; axis < 13; ++axis) EXPECT_EQ(clusters.assign(unit(axis)), axis - 1);
    EXPECT_EQ(clusters.clusters().size(), 12u);
    EXPECT_EQ(clusters.assign(unit(13)), std::nullopt) << "a 13th voice gets no cluster";
    EXPECT_EQ(clusters.assign(unit(5)), 4u) << "known voices still match when the list is full";

    // Equal similarity to clusters 1 (axis 2) and 2 (axis 3): the later cluster wins.
    EXPECT_EQ(clusters.assign(*unit_length(std::vector<float>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), 2u);
}

// A cluster's past weighs at most 20 in the mean, so a long-known voice can still drift. With 21
// the second component would be about 0.0370 instead of 0.0388, far outside the tolerance.
TEST(SpeakersClusters, OldClustersWeighNewEmbeddingsAtLeastOneTwentyFirst) {
    VoiceClusters clusters;
    for (int i = 0; i < 21; ++i) ASSERT_EQ(clusters.assign(unit(0, 2)), 0u);
    // The count itself isn't capped; the limit applies to the weight.
    ASSERT_EQ(clusters.clusters()[0].count, 21u);
    // Weight 20, not 21: (0.6 + 20 × 1, 0.8 + 20 × 0) / 21, made unit length.
    ASSERT_EQ(clusters.assign(*unit_length({3, 4})), 0u);
    EXPECT_NEAR(clusters.clusters()[0].centroid[1], 0.8 / std::hypot(20.6, 0.8), 1e-6);
}

// Empty, zero, almost zero and non-finite vectors give no result, since dividing by their length
// would yield nothing usable for a similarity.
TEST(SpeakersClusters, UnitLengthRefusesVectorsWithoutDirection) {
    EXPECT_EQ(unit_length({}), std::nullopt);
    EXPECT_EQ(unit_length({0, 0, 0}), std::nullopt);
    EXPECT_EQ(unit_length({1e-9f, 0}), std::nullopt);
    EXPECT_EQ(unit_length({kInf, 1}), std::nullopt);
    EXPECT_EQ(unit_length({1, kNaN}), std::nullopt);
    EXPECT_EQ(unit_length({3, 4}), (std::vector<float>{0.6f, 0.8f}));
}

TEST(SpeakersLabelling, FirstSpeakerInTimeIsSpeakerOneWhateverItsCluster) {
    // Voice 0 speaks later in the window than voice 1, so voice 1 gets cluster 1 but speaks first.
    // The second window brings voice 1 back as its local voice 2.
    ScriptedSegmenter segmenter({scores_of({{0, 250, 2}, {300, 589, 1}}), scores_of({{0, 300, 3}})});
    // Embeddings are requested window by window and in voice order: voice 0 opens cluster 0 and
    // voice 1 cluster 1. The third vector has a similarity of about 0.995 to cluster 1 and joins
    // it.
    ScriptedExtractor extractor({unit(0), unit(1), *unit_length({0, 1, 0.1f})});
    std::vector<float> audio(320'000, 0.25f);
    SpanFrames frames(audio);
    // The segments are out of time order. The one at 500 lies in the turn of cluster 1 and starts
    // first, so that cluster becomes speaker-1 although its number is higher.
    std::vector<data::TranscriptSegment> segments{segment(6'000, 9'000), segment(500, 3'500), segment(10'500, 14'000)};

    ASSERT_TRUE(label_with(segmenter, extractor, frames, segments));
    // Voice 0 comes first with 289 frames, although it speaks later in the window.
    EXPECT_EQ(extractor.clip_sizes, (std::vector<std::size_t>{289 * 270, 250 * 270, 300 * 270}));
    EXPECT_EQ(segments[0].speaker_id, "speaker-2");
    EXPECT_EQ(segments[1].speaker_id, "speaker-1");
    EXPECT_EQ(segments[2].speaker_id, "speaker-1");
}

TEST(SpeakersLabelling, OneSecondOfSoloSpeechIsTheMinimum) {
    // 60 solo frames cut by the end of the audio: 59 × 270 + 70 = 16,000 samples, or one fewer.
    for (const std::size_t length : {721u + 16'000u, 721u + 15'999u}) {
        SCOPED_TRACE(length);
        ScriptedSegmenter segmenter({scores_of({{0, 60, 1}})});
        ScriptedExtractor extractor({unit(0)});
        std::vector<float> audio(length, 0.25f);
        SpanFrames frames(audio);
        std::vector<data::TranscriptSegment> segments{segment(100, 1'000)};

        ASSERT_TRUE(label_with(segmenter, extractor, frames, segments));
        if (length == 721u + 16'000u) {
            EXPECT_EQ(extractor.clip_sizes, std::vector<std::size_t>{16'000});
            EXPECT_EQ(segments[0].speaker_id, "speaker-1");
        } else {
            // One sample short, the extractor isn't called. Without an embedding the voice has no
            // cluster, so its turn of nearly a second labels nothing.
            EXPECT_TRUE(extractor.clip_sizes.empty());
            EXPECT_EQ(segments[0].speaker_id, std::nullopt);
        }
    }
}

// The model gets a full window, but clips and turns stop at the real end of the audio, so the
// padding can't label the segment that begins at 5,000 ms.
TEST(SpeakersLabelling, ShortRecordingIsOneZeroPaddedWindow) {
    ScriptedSegmenter segmenter({scores_of({{0, 589, 1}})});
    ScriptedExtractor extractor({unit(0)});
    std::vector<float> audio(80'000, 0.25f);  // 5 s
    SpanFrames frames(audio);
    std::vector<data::TranscriptSegment> segments{segment(4'000, 5'000), segment(5'000, 6'000)};

    ASSERT_TRUE(label_with(segmenter, extractor, frames, segments));
    ASSERT_EQ(segmenter.windows.size(), 1u);
    ASSERT_EQ(segmenter.windows[0].size(), 160'000u);
    EXPECT_EQ(segmenter.windows[0][79'999], 0.25f);
    EXPECT_EQ(segmenter.windows[0][80'000], 0.0f);
    EXPECT_EQ(extractor.clip_sizes, std::vector<std::size_t>{80'000 - 721});
    EXPECT_EQ(segments[0].speaker_id, "speaker-1");
    EXPECT_EQ(segments[1].speaker_id, std::nullopt) << "the turn ends with the audio, at 5,000 ms";
}

// The second script entry answers for window 2. Running the silent window as well would use up
// that entry and then throw on the third call.
TEST(SpeakersLabelling, SkipsSilentWindowsAndVoicesWithoutUsableEmbedding) {
    // Window 1 holds only zeros and non-finite values: not run through the model at all.
    std::vector<float> audio(480'000, 0.25f);
    // The three values alternate, so neither zeros nor non-finite samples alone can account for
    // the skip.
    for (std::size_t i = 160'000; i < 320'000; ++i) audio[i] = (i % 3 == 0) ? kNaN : (i % 3 == 1) ? kInf : 0.0f;
    ScriptedSegmenter segmenter({scores_of({{0, 100, 1}, {100, 589, 2}}), scores_of({{0, 589, 1}})});
    // Window 0: voice 0's vector has no direction and is dropped; window 2: voice 0 is a new voice.
    ScriptedExtractor extractor({std::vector<float>(16, 0.0f), unit(1), unit(2)});
    SpanFrames frames(audio);
    std::vector<data::TranscriptSegment> segments{segment(100, 1'500), segment(4'000, 9'000), segment(21'000, 29'000)};

    ASSERT_TRUE(label_with(segmenter, extractor, frames, segments));
    EXPECT_EQ(segmenter.windows.size(), 2u);
    // Voice 0 spoke long enough for a clip, but without a usable embedding its turn is left out
    // and doesn't take a speaker number.
    EXPECT_EQ(segments[0].speaker_id, std::nullopt);
    EXPECT_EQ(segments[1].speaker_id, "speaker-1");
    EXPECT_EQ(segments[2].speaker_id, "speaker-2");
}

// Labels may be written only once every window has been read, segmented and embedded. Each case
// gets past some successful work first, so writing labels window by window would show up as a
// change.
TEST(SpeakersLabelling, AnyFailureLeavesEverySegmentAsItWas) {
    const auto voices = [] { return scores_of({{0, 300, 1}, {300, 589, 2}}); };
    struct Case {
        const char* name;
        std::vector<Result<SegmentationScores>> segmentation;
        std::vector<Result<std::vector<float>>> embeddings;
        std::uint64_t failing_read;
        std::string error;
    };
    const Case cases[] = {
        {"segmentation fails in the second window",
         {voices(), fail("Unexpected speaker segmentation model output")},
         {unit(0), unit(1)},
         ~0ull,
         "Unexpected speaker segmentation model output"},
        {"the extractor fails on the second clip",
         {voices()},
         {unit(0), fail("extractor broke")},
         ~0ull,
         "extractor broke"},
        {"the recording cannot be read further",
         {voices()},
         {unit(0), unit(1)},
         160'000,
         "Invalid WAV position: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSegmenter segmenter(c.segmentation);
        ScriptedExtractor extractor(c.embeddings);
        // 320,000 frames are two windows; a failing read at 160,000 hits the second, after the
        // first has yielded both voices.
        FailingFrames frames(320'000, c.failing_read);
        // One segment has a label and one has none, so both overwriting and filling in would be
        // noticed.
        std::vector<data::TranscriptSegment> segments{segment(100, 4'000, "microphone"), segment(6'000, 9'000)};
        const auto before = segments;

        const Status status = label_with(segmenter, extractor, frames, segments);
        // The error text may be read only from a failed status, so this check must stop the test
        // otherwise.
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.error);
        for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].speaker_id, before[i].speaker_id);
    }
}

}  // namespace
}  // namespace quorla::transcription::speakers
