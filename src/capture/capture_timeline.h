#pragma once
// Stamping of one source's buffers onto the capture's 16 kHz timeline. A source that
// delivers regularly occupies consecutive positions whatever its delivery jitter; after a
// stall its next buffer goes where the wall clock says, and the gap is silence in the file.
//
// Not thread-safe: each source owns one and serialises its calls.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "capture/capture_channel.h"
#include "capture/capture_clock.h"

namespace quorla::capture {

// How far (in samples, 100 ms) a buffer's wall-clock start may stray from where the source's
// previous buffer ended and still continue it.
inline constexpr std::uint64_t kContinuityTolerance = 1'600;

// Where a capture's streams settle (CapturePlatform::streams_settle): for this long (in samples,
// 1 s) from a stream's first buffer, a buffer it says was heard more than kPlacementSlack (4 ms)
// before where the previous one ended goes there, over the previous one's last frames.
inline constexpr std::uint64_t kSettlingSamples = 16'000;
inline constexpr std::uint64_t kPlacementSlack = 64;
// Where streams settle, a buffer dated more than this (in samples, 10 ms) after where the
// previous one's dating ended goes that much further on, leaving a hole: its stream paused.
inline constexpr std::uint64_t kPauseSlack = 160;
// A buffer placed back over the previous one's last frames blends into them over this many
// samples (5 ms) at most: a correction of the placement is no click.
inline constexpr std::uint64_t kCrossfadeSamples = 80;

class CaptureTimeline {
public:
    explicit CaptureTimeline(std::shared_ptr<CaptureClock> clock);

    // Stamps `samples`, whose last frame was captured `age` before now, and offers them to the
    // channel without waiting. A refused buffer is dropped and marks the clock's overflow.
    void send(const CaptureSender& sender, CaptureSource source, std::vector<float> samples,
              platform::BufferAge age = platform::BufferAge::zero());
    // Stamps `samples` as `send` does, without offering them: the caller may still trim them.
    AudioBuffer stamp(CaptureSource source, std::vector<float> samples,
                      platform::BufferAge age = platform::BufferAge::zero());

    // Where the previous buffer ended; none before the first.
    std::optional<std::uint64_t> next_expected() const { return m_next_expected; }

    // The next buffer comes from a new stream: it goes where the wall clock says, over the old
    // stream's last frames if it was heard before they end, not onto the old stream's end,
    // which would move the channel by the time the switch took.
    void restart() { m_restarted = true; }

private:
    std::optional<std::uint64_t> m_next_expected;
    std::optional<std::uint64_t> m_wall_end;  // where the previous buffer ended by its own dating
    bool m_restarted = false;
    std::uint64_t m_settling_until = 0;  // where the latest stream's first second ends, if it settles
    std::shared_ptr<CaptureClock> m_clock;
};

}  // namespace quorla::capture
