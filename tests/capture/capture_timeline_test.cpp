#include "capture/capture_timeline.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "platform/fakes/fake_clock.h"

namespace quorla::capture {
namespace {

using namespace std::chrono_literals;

TEST(CaptureClockTest, SamplesAtTruncatesAndNeverGoesNegative) {
    auto fake = std::make_shared<platform::FakeClock>();
    CaptureClock clock(fake);
    const auto start = clock.start();
    struct Case {
        std::chrono::nanoseconds offset;
        std::uint64_t want;
    };
    const Case cases[] = {
        {-1s, 0},
        {0ns, 0},
        {62'499ns, 0},
        {62'500ns, 1},
        {100ms, 1'600},
        {1'500'000'031ns, 24'000},
        {std::chrono::hours(4), 230'400'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset.count());
        EXPECT_EQ(clock.samples_at(start + c.offset), c.want);
    }
    fake->advance(250ms);
    EXPECT_EQ(clock.samples_now(), 4'000u);
}

TEST(CaptureClockTest, SaturatingConversionsAreDefinedForEveryInput) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double value;
        std::uint64_t want;
    };
    const Case cases[] = {
        {std::nan(""), 0},
        {-1.0, 0},
        {-0.0, 0},
        {0.9, 0},
        {3.99, 3},
        {1e19, 10'000'000'000'000'000'000u},
        {18446744073709551616.0, kMax},
        {1e300, kMax},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturating_u64(c.value), c.want);
    }
    EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
    EXPECT_EQ(saturating_add(7, 5), 12u);
}

class CaptureTimelineTest : public ::testing::Test {
protected:
    // Advances the fake clock to `at` after the start and sends `n` samples through `timeline`.
    std::uint64_t send_at(CaptureTimeline& timeline, std::chrono::nanoseconds at, std::size_t n) {
        const auto target = m_clock->start() + at;
        m_fake->advance(target - m_fake->monotonic_now());
        timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(n, 0.25f));
        auto message = m_channel.receiver.try_recv();
        EXPECT_TRUE(message.has_value());
        if (!message) return ~0ull;
        const auto& buffer = std::get<AudioBuffer>(*message);
        EXPECT_EQ(buffer.samples.size(), n);
        EXPECT_EQ(buffer.source, CaptureSource::Microphone);
        return buffer.start;
    }

    std::shared_ptr<platform::FakeClock> m_fake = std::make_shared<platform::FakeClock>();
    std::shared_ptr<CaptureClock> m_clock = std::make_shared<CaptureClock>(m_fake);
    CaptureChannel m_channel = make_capture_channel();
};

TEST_F(CaptureTimelineTest, RegularDeliveryIsContiguousDespiteJitter) {
    CaptureTimeline timeline(m_clock);
    EXPECT_EQ(send_at(timeline, 100ms, 512), 1'088u);
    EXPECT_EQ(send_at(timeline, 132ms, 512), 1'600u);
    // 40 ms late and then 30 ms early: still continues the previous buffer.
    EXPECT_EQ(send_at(timeline, 204ms, 512), 2'112u);
    EXPECT_EQ(send_at(timeline, 206ms, 512), 2'624u);
    EXPECT_EQ(timeline.next_expected(), 3'136u);
}

TEST_F(CaptureTimelineTest, GapOfToleranceOrMorePlacesBufferAtItsWallStart) {
    // The first buffer ends at 1,600; the second one's wall start lies 1,599 or 1,600 beyond.
    for (const auto& [gap, want] : {std::pair{1'599u, 1'600u}, std::pair{1'600u, 3'200u}}) {
        SCOPED_TRACE(gap);
        m_fake = std::make_shared<platform::FakeClock>();
        m_clock = std::make_shared<CaptureClock>(m_fake);
        CaptureTimeline timeline(m_clock);
        EXPECT_EQ(send_at(timeline, 100ms, 1'600), 0u);
        const auto wall_end = std::chrono::nanoseconds((1'600 + gap + 160) * 62'500ull);
        EXPECT_EQ(send_at(timeline, wall_end, 160), want);
    }
}

// A new stream's first buffer goes where the wall clock puts it, even within the tolerance:
// continuing the old stream's end would move the channel by the time the switch took. Heard
// before the old stream's end, it goes over the old stream's last frames.
TEST_F(CaptureTimelineTest, ANewStreamIsPlacedByTheWallClock) {
    CaptureTimeline timeline(m_clock);
    EXPECT_EQ(send_at(timeline, 100ms, 1'600), 0u);
    timeline.restart();
    EXPECT_EQ(send_at(timeline, 170ms, 160), 2'560u) << "70 ms without a stream stay silent";
    EXPECT_EQ(send_at(timeline, 185ms, 160), 2'720u);
    timeline.restart();
    timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(160, 0.25f), 3ms);
    auto over = m_channel.receiver.try_recv();
    ASSERT_TRUE(over);
    EXPECT_EQ(std::get<AudioBuffer>(*over).start, 2'752u) << "heard 8 ms before the old stream's end";
    // Only the stream's first 5 ms blend into the old one's last frames.
    EXPECT_EQ(std::get<AudioBuffer>(*over).crossfade, 80u);
}

// A capture whose streams settle: for a stream's first second, a buffer it says was heard more
// than 4 ms before the previous one's end goes there, its first 5 ms blending into the frames
// it lies over; in a capture whose streams do not settle, the stream continues itself.
TEST_F(CaptureTimelineTest, AStreamThatSettlesGoesWhereItSaysItWasHeardForItsFirstSecond) {
    struct Case {
        const char* what;
        bool settles;
        platform::BufferAge age;
        std::uint64_t want;
        std::size_t crossfade;
    };
    for (const auto& c : {Case{"30 ms earlier", true, 30ms, 1'920u, 80u}, Case{"3 ms earlier", true, 3ms, 2'400u, 0u},
                          Case{"30 ms earlier, streams that do not settle", false, 30ms, 2'400u, 0u}}) {
        SCOPED_TRACE(c.what);
        m_fake = std::make_shared<platform::FakeClock>();
        m_clock = std::make_shared<CaptureClock>(m_fake, c.settles);
        CaptureTimeline timeline(m_clock);
        EXPECT_EQ(send_at(timeline, 100ms, 1'600), 0u);
        EXPECT_EQ(send_at(timeline, 150ms, 800), 1'600u);
        m_fake->advance(m_clock->start() + 200ms - m_fake->monotonic_now());
        timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(800, 0.25f), c.age);
        auto message = m_channel.receiver.try_recv();
        ASSERT_TRUE(message);
        EXPECT_EQ(std::get<AudioBuffer>(*message).start, c.want);
        EXPECT_EQ(std::get<AudioBuffer>(*message).crossfade, c.crossfade);
    }
}

// Past a stream's first second, a hole it leaves (its server dropped what it could not keep)
// begins its dating anew: for the second after it, a buffer heard 30 ms before the previous
// one's end goes there, blended, as a new stream's would; 30 ms before its end, the buffer
// right before the hole had continued the stream.
TEST_F(CaptureTimelineTest, AStreamSettlesAgainAfterAHole) {
    m_clock = std::make_shared<CaptureClock>(m_fake, true);
    CaptureTimeline timeline(m_clock);
    EXPECT_EQ(send_at(timeline, 100ms, 1'600), 0u);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(send_at(timeline, 350ms + n * 250ms, 4'000), 1'600u + n * 4'000u);
    m_fake->advance(m_clock->start() + 1'400ms - m_fake->monotonic_now());
    timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(800, 0.25f), 30ms);
    auto continued = m_channel.receiver.try_recv();
    ASSERT_TRUE(continued);
    EXPECT_EQ(std::get<AudioBuffer>(*continued).start, 21'600u) << "past the first second, the stream continues";
    m_fake->advance(m_clock->start() + 4'000ms - m_fake->monotonic_now());
    timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(800, 0.25f));
    auto resumed = m_channel.receiver.try_recv();
    ASSERT_TRUE(resumed);
    EXPECT_EQ(std::get<AudioBuffer>(*resumed).start, 63'200u) << "after the hole, where it was heard";
    EXPECT_EQ(std::get<AudioBuffer>(*resumed).crossfade, 80u) << "blending in from the hole's silence";
    m_fake->advance(m_clock->start() + 4'050ms - m_fake->monotonic_now());
    timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(800, 0.25f), 30ms);
    auto settled = m_channel.receiver.try_recv();
    ASSERT_TRUE(settled);
    // 30 ms before the previous end (64,000), give or take the clock's rounding.
    EXPECT_NEAR(static_cast<double>(std::get<AudioBuffer>(*settled).start), 63'520.0, 1.0);
    EXPECT_EQ(std::get<AudioBuffer>(*settled).crossfade, 80u);
}

// Past a stream's first second, a buffer it dates more than 10 ms after the previous one's dated
// end follows a pause of the stream (a sound server re-clocking its graph): it goes that much
// further on, the pause a hole it blends in from; within 10 ms, or where streams do not date
// their frames, it continues the stream.
TEST_F(CaptureTimelineTest, ABufferDatedAfterTheStreamsEndLeavesTheHoleWhereStreamsSettle) {
    struct Case {
        const char* what;
        bool settles;
        std::chrono::milliseconds later;
        std::uint64_t want;
        std::size_t crossfade;
    };
    for (const auto& c : {Case{"30 ms later", true, 30ms, 32'480u, 80u}, Case{"8 ms later", true, 8ms, 32'000u, 0u},
                          Case{"30 ms later, streams that do not settle", false, 30ms, 32'000u, 0u}}) {
        SCOPED_TRACE(c.what);
        m_fake = std::make_shared<platform::FakeClock>();
        m_clock = std::make_shared<CaptureClock>(m_fake, c.settles);
        CaptureTimeline timeline(m_clock);
        for (int n = 0; n < 20; ++n) EXPECT_EQ(send_at(timeline, 100ms + n * 100ms, 1'600), n * 1'600u);
        // The next buffer ends 2.1 s in, were it continuing the stream, and was heard `later`.
        m_fake->advance(m_clock->start() + 2'100ms + c.later - m_fake->monotonic_now());
        timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(1'600, 0.25f));
        auto message = m_channel.receiver.try_recv();
        ASSERT_TRUE(message);
        EXPECT_EQ(std::get<AudioBuffer>(*message).start, c.want);
        EXPECT_EQ(std::get<AudioBuffer>(*message).crossfade, c.crossfade);
    }
}

// After a stall a source hands over what it kept all at once; each buffer says how long ago
// it was heard, so the backlog continues where the source left off instead of after a gap.
TEST_F(CaptureTimelineTest, BacklogHeardEarlierContinuesWithoutAGap) {
    CaptureTimeline timeline(m_clock);
    EXPECT_EQ(send_at(timeline, 100ms, 320), 1'280u);
    // Frozen for a second: at 1.1 s, five buffers of 20 ms heard from 0.1 s on arrive together.
    for (int i = 0; i < 5; ++i) {
        const auto age = std::chrono::duration_cast<platform::BufferAge>(1s - 20ms * (i + 1));
        const auto target = m_clock->start() + 1100ms;
        m_fake->advance(target - m_fake->monotonic_now());
        timeline.send(m_channel.sender, CaptureSource::Microphone, std::vector<float>(320, 0.25f), age);
        auto message = m_channel.receiver.try_recv();
        ASSERT_TRUE(message);
        EXPECT_EQ(std::get<AudioBuffer>(*message).start, 1'600u + 320u * i);
    }
    // Without the age, the same buffer arriving at 1.1 s would have left a gap of a second.
    CaptureTimeline arrival(m_clock);
    EXPECT_EQ(send_at(arrival, 100ms, 320), 1'280u);
    EXPECT_EQ(send_at(arrival, 1100ms, 320), 17'280u);
}

TEST_F(CaptureTimelineTest, SourceAheadOfTheClockKeepsItsOwnPositions) {
    CaptureTimeline timeline(m_clock);
    EXPECT_EQ(send_at(timeline, 1s, 16'000), 0u);
    // A burst of 2 s more within the same instant: wall start stays 0, the source runs ahead.
    EXPECT_EQ(send_at(timeline, 1s, 16'000), 16'000u);
    EXPECT_EQ(send_at(timeline, 1s, 16'000), 32'000u);
}

TEST_F(CaptureTimelineTest, BufferLongerThanTheElapsedTimeStartsAtZero) {
    CaptureTimeline timeline(m_clock);
    EXPECT_EQ(send_at(timeline, 10ms, 512), 0u);
}

TEST_F(CaptureTimelineTest, RefusedBufferIsDroppedAndMarksOverflow) {
    CaptureTimeline timeline(m_clock);
    for (std::size_t i = 0; i < kCaptureChannelCapacity; ++i)
        timeline.send(m_channel.sender, CaptureSource::SystemAudio, {0.5f});
    EXPECT_FALSE(m_clock->overflowed());
    timeline.send(m_channel.sender, CaptureSource::SystemAudio, {0.5f});
    EXPECT_TRUE(m_clock->overflowed());

    std::size_t received = 0;
    while (m_channel.receiver.try_recv()) ++received;
    EXPECT_EQ(received, kCaptureChannelCapacity);
}

TEST_F(CaptureTimelineTest, ClosedChannelMarksOverflow) {
    CaptureTimeline timeline(m_clock);
    std::optional<CaptureChannel> channel = make_capture_channel();
    const CaptureSender sender = channel->sender;
    channel.reset();  // no receiving end is left
    timeline.send(sender, CaptureSource::Microphone, {0.5f});
    EXPECT_TRUE(m_clock->overflowed());
}

}  // namespace
}  // namespace quorla::capture
