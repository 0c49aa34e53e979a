#include "capture/capture_timeline.h"

#include <algorithm>

namespace quorla::capture {

CaptureTimeline::CaptureTimeline(std::shared_ptr<CaptureClock> clock) : m_clock(std::move(clock)) {}

void CaptureTimeline::send(const CaptureSender& sender, CaptureSource source, std::vector<float> samples,
                           platform::BufferAge age) {
    if (!sender.try_send(stamp(source, std::move(samples), age))) m_clock->mark_overflow();
}

AudioBuffer CaptureTimeline::stamp(CaptureSource source, std::vector<float> samples, platform::BufferAge age) {
    const std::uint64_t length = samples.size();
    // When the buffer ended: a backlog read after a stall was heard long before it arrived.
    const std::uint64_t now = m_clock->samples_at(m_clock->now() - std::max(age, platform::BufferAge::zero()));
    const std::uint64_t wall_start = now > length ? now - length : 0;

    std::uint64_t start = wall_start;
    const bool new_stream = !m_next_expected || m_restarted;
    if (m_next_expected) {
        const std::uint64_t expected = *m_next_expected;
        const std::uint64_t earlier = expected - std::min(expected, wall_start);
        if (m_restarted) {
            // A new stream: where it was heard, over the old stream's last frames if need be;
            // a source far ahead of the clock keeps its positions.
            start = earlier < kContinuityTolerance ? wall_start : expected;
        } else if (wall_start < m_settling_until && earlier > kPlacementSlack && earlier < kContinuityTolerance) {
            // The stream's first buffers were dated on its first arrivals, which may have come
            // late (a busy machine, a sound server's cycle); its later arrivals date them better.
            start = wall_start;
        } else {
            const std::uint64_t distance = expected > wall_start ? expected - wall_start : wall_start - expected;
            start = distance < kContinuityTolerance ? expected : std::max(expected, wall_start);
            // Where streams date their own frames, one dated after the previous one's dated end
            // comes after a pause of its stream (PipeWire's graph changing its rate): it goes that
            // much further on, and the pause stays a hole, not a shift of what follows.
            if (m_clock->streams_settle() && start == expected && m_wall_end &&
                wall_start > saturating_add(*m_wall_end, kPauseSlack))
                start = saturating_add(expected, wall_start - *m_wall_end);
        }
    }
    // A hole left behind (the server dropped what it could not keep) is where the stream's
    // timing begins anew: its dating settles as a new stream's does.
    const bool resumed = m_next_expected && start >= saturating_add(*m_next_expected, kContinuityTolerance);
    if ((new_stream || resumed) && m_clock->streams_settle())
        m_settling_until = saturating_add(start, kSettlingSamples);
    m_restarted = false;
    m_wall_end = saturating_add(wall_start, length);
    // Over the previous buffer's last frames: the seam is blended. After a hole the buffer
    // blends in from the hole's silence. A source's first buffer is kept as heard: a stream
    // that replaces another goes through the same timeline (restart()), so it blends above.
    const std::uint64_t over = m_next_expected && start < *m_next_expected ? *m_next_expected - start : 0;
    const std::uint64_t blend = m_next_expected && start > *m_next_expected ? kCrossfadeSamples : over;
    const auto crossfade = static_cast<std::size_t>(std::min({blend, kCrossfadeSamples, length}));
    m_next_expected = saturating_add(start, length);

    return AudioBuffer{source, start, std::move(samples), crossfade};
}

}  // namespace quorla::capture
