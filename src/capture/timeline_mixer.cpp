/*
 * Places each source's samples in a shared ring by absolute position and hands them out as
 * two-channel frames in order. push() and fade_out() change only slots at or after the written
 * position, which take() alone advances.
 */
#include "capture/timeline_mixer.h"

#include <algorithm>
#include <cmath>

#include "capture/capture_clock.h"

namespace quorla::capture {
namespace {

float sanitise(float sample) {
    // Checked first, since std::clamp would let NaN through.
    if (!std::isfinite(sample)) return 0.0f;
    return std::clamp(sample, -1.0f, 1.0f);
}

}  // namespace

TimelineMixer::TimelineMixer() : m_ring(kRingSize, Frame{0.0f, 0.0f}) {}

Status TimelineMixer::push(CaptureSource source, std::uint64_t start, std::span<const float> samples,
                           std::size_t crossfade) {
    // Saturating, so a huge start cannot wrap to a small end and pass the check below.
    const std::uint64_t end = saturating_add(start, samples.size());
    if (end > saturating_add(m_written, kMixerLookahead))
        return fail("Audio capture fell behind. Recording was stopped and saved for recovery.");

    const auto channel = static_cast<std::size_t>(source);
    // Samples for positions already written are discarded: a late buffer never changes the file.
    const std::uint64_t skip = start < m_written ? std::min<std::uint64_t>(m_written - start, samples.size()) : 0;
    const std::uint64_t blended = std::min<std::uint64_t>(crossfade, samples.size());
    for (std::uint64_t i = skip; i < samples.size(); ++i) {
        float& slot = m_ring[(start + i) % kRingSize][channel];
        const float sample = sanitise(samples[i]);
        if (i < blended) {
            // With crossfade 3 the weights are 0.25, 0.5 and 0.75; skipped samples still count in
            // i, so a late buffer joins its ramp midway.
            const float weight = static_cast<float>(i + 1) / static_cast<float>(blended + 1);
            slot = slot + (sample - slot) * weight;
        } else {
            slot = sample;
        }
    }

    m_highest_end = std::max(m_highest_end, end);
    return {};
}

void TimelineMixer::fade_out(CaptureSource source, std::uint64_t end, std::size_t n) {
    const auto channel = static_cast<std::size_t>(source);
    const std::uint64_t first = end > n ? end - n : 0;
    for (std::uint64_t at = std::max(first, m_written); at < end; ++at) {
        // For end 10 and n 3, positions 7, 8 and 9 keep 0.75, 0.5 and 0.25.
        const float weight = static_cast<float>(end - at) / static_cast<float>(n + 1);
        m_ring[at % kRingSize][channel] *= weight;
    }
}

void TimelineMixer::take(std::span<Frame> out) {
    for (Frame& frame : out) {
        Frame& slot = m_ring[m_written % kRingSize];
        frame = slot;
        // Otherwise the position kRingSize later would blend with or replay this old sample.
        slot = Frame{0.0f, 0.0f};
        ++m_written;
    }
}

}  // namespace quorla::capture
