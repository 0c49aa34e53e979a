#include "capture/capture_timeline.h"

#include <algorithm>

namespace quorla::capture {

CaptureTimeline::CaptureTimeline(std::shared_ptr<CaptureClock> clock) : m_clock(std::move(clock)) {}

void CaptureTimeline::send(const CaptureSender& sender, CaptureSource source, std::vector<float> samples,
                           platform::BufferAge age) {
    const std::uint64_t length = samples.size();
    // When the buffer ended: a backlog read after a stall was heard long before it arrived.
    const std::uint64_t now = m_clock->samples_at(m_clock->now() - std::max(age, platform::BufferAge::zero()));
    const std::uint64_t wall_start = now > length ? now - length : 0;

    std::uint64_t start = wall_start;
    if (m_next_expected) {
        const std::uint64_t expected = *m_next_expected;
        if (wall_start >= expected) {
            start = wall_start - expected < kContinuityTolerance && !m_restarted ? expected : wall_start;
        } else {
            // The source knows better when its frames were heard than its first buffers did (a
            // sound server hands its frames over some way into its cycle): the buffer goes where
            // it was heard, over the end of the previous one, which was placed too late. Further
            // back than the tolerance, the source runs ahead of the clock and keeps its positions.
            const std::uint64_t earlier = expected - wall_start;
            start = earlier > kPlacementSlack && earlier < kContinuityTolerance ? wall_start : expected;
        }
    }
    m_restarted = false;
    m_next_expected = saturating_add(start, length);

    if (!sender.try_send(AudioBuffer{source, start, std::move(samples)})) m_clock->mark_overflow();
}

}  // namespace quorla::capture
