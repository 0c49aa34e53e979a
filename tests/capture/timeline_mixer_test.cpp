#include "capture/timeline_mixer.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace quorla::capture {
namespace {

constexpr char kFellBehind[] = "Audio capture fell behind. Recording was stopped and saved for recovery.";

std::vector<Frame> take(TimelineMixer& mixer, std::size_t n) {
    std::vector<Frame> frames(n);
    mixer.take(frames);
    return frames;
}

TEST(TimelineMixerTest, MergesBothSourcesByPositionAndFillsGapsWithSilence) {
    TimelineMixer mixer;
    const float mic[] = {0.1f, 0.2f, 0.3f};
    const float system[] = {-0.5f, -0.6f};
    ASSERT_TRUE(mixer.push(CaptureSource::Microphone, 1, mic));
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 2, system));
    EXPECT_EQ(mixer.highest_end(), 4u);

    const std::vector<Frame> want = {{0.0f, 0.0f}, {0.1f, 0.0f}, {0.2f, -0.5f}, {0.3f, -0.6f}, {0.0f, 0.0f}};
    EXPECT_EQ(take(mixer, 5), want);
    EXPECT_EQ(mixer.written_position(), 5u);
    // Taken frames are gone: the same positions of the ring read as silence later on.
    EXPECT_EQ(take(mixer, 32'768), std::vector<Frame>(32'768, Frame{0.0f, 0.0f}));
}

TEST(TimelineMixerTest, CleansSamplesAndClampsThemToFullScale) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float samples[] = {kInf, -kInf, std::nanf(""), 1.7f, -3.0f, 0.25f, 1.0f};
    TimelineMixer mixer;
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 0, samples));
    const std::vector<Frame> want = {{0, 0}, {0, 0}, {0, 0}, {0, 1.0f}, {0, -1.0f}, {0, 0.25f}, {0, 1.0f}};
    EXPECT_EQ(take(mixer, 7), want);
}

TEST(TimelineMixerTest, LateSamplesNeverChangeWrittenFrames) {
    TimelineMixer mixer;
    take(mixer, 10);
    const float samples[] = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_TRUE(mixer.push(CaptureSource::Microphone, 8, samples));   // overlaps the written position
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 2, samples));  // entirely written already
    EXPECT_EQ(mixer.highest_end(), 12u);
    const std::vector<Frame> want = {{0.3f, 0.0f}, {0.4f, 0.0f}, {0.0f, 0.0f}};
    EXPECT_EQ(take(mixer, 3), want);
}

// A buffer placed back over a source's earlier frames blends from them into its own over its
// first samples, without a step; the other channel and what lies past the blend are its own.
TEST(TimelineMixerTest, ABufferOverEarlierFramesBlendsIntoThem) {
    TimelineMixer mixer;
    const std::vector<float> earlier(8, 1.0f);
    const std::vector<float> later(6, 0.0f);
    const float other[] = {0.5f};
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 0, earlier));
    ASSERT_TRUE(mixer.push(CaptureSource::Microphone, 4, other));
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 4, later, 3));
    const std::vector<Frame> want = {{0, 1.0f}, {0, 1.0f},  {0, 1.0f}, {0, 1.0f}, {0.5f, 0.75f},
                                     {0, 0.5f}, {0, 0.25f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}};
    EXPECT_EQ(take(mixer, 10), want);

    // Of a blend partly written already, the rest still blends by its place in the buffer.
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 10, earlier));
    take(mixer, 5);
    ASSERT_TRUE(mixer.push(CaptureSource::SystemAudio, 14, later, 3));
    const std::vector<Frame> rest = {{0, 0.5f}, {0, 0.25f}, {0, 0.0f}};
    EXPECT_EQ(take(mixer, 3), rest);
}

// A hole between two buffers of a source: the first one's last samples fade out (those not
// written yet) and the next one blends in from the hole's silence, so neither edge is a click.
TEST(TimelineMixerTest, BothEdgesOfAHoleFade) {
    TimelineMixer mixer;
    const std::vector<float> sound(6, 1.0f);
    ASSERT_TRUE(mixer.push(CaptureSource::Microphone, 0, sound));
    take(mixer, 4);
    mixer.fade_out(CaptureSource::Microphone, 6, 3);
    ASSERT_TRUE(mixer.push(CaptureSource::Microphone, 8, sound, 3));
    const std::vector<Frame> want = {{0.5f, 0}, {0.25f, 0}, {0, 0},    {0, 0},    {0.25f, 0},
                                     {0.5f, 0}, {0.75f, 0}, {1.0f, 0}, {1.0f, 0}, {1.0f, 0}};
    EXPECT_EQ(take(mixer, 10), want);
}

TEST(TimelineMixerTest, BufferMayEndAtMostTwoSecondsPastTheWrittenPosition) {
    TimelineMixer mixer;
    take(mixer, 100);
    const std::vector<float> samples(1'000, 0.5f);
    ASSERT_TRUE(mixer.push(CaptureSource::Microphone, 100 + 32'000 - 1'000, samples));

    auto refused = mixer.push(CaptureSource::SystemAudio, 100 + 32'000 - 999, samples);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kFellBehind);
    EXPECT_EQ(mixer.highest_end(), 32'100u) << "a refused buffer stores nothing";

    // Near the top of the position range the end saturates instead of wrapping around.
    auto huge = mixer.push(CaptureSource::Microphone, std::numeric_limits<std::uint64_t>::max() - 2, samples);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), kFellBehind);

    const auto frames = take(mixer, 32'000);
    EXPECT_EQ(frames[32'000 - 1'001], (Frame{0.0f, 0.0f}));
    EXPECT_EQ(frames[32'000 - 1'000], (Frame{0.5f, 0.0f}));
    EXPECT_EQ(frames.back(), (Frame{0.5f, 0.0f}));
}

}  // namespace
}  // namespace quorla::capture
