#pragma once
// Merges the buffers of both sources, by timeline position, into two-channel frames
// [microphone, system audio] for the recording file. It holds only frames not yet written and
// at most two seconds of them ahead of the written position, so a writer that falls behind
// is told instead of letting memory grow.
//
// Not thread-safe: owned by the recording thread.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/capture_channel.h"
#include "core/result.h"

namespace quorla::capture {

using Frame = std::array<float, 2>;  // [microphone, system audio]

// How far (in samples, 2 s) a buffer may end beyond the written position.
inline constexpr std::uint64_t kMixerLookahead = 32'000;

class TimelineMixer {
public:
    TimelineMixer();

    // Stores the samples at positions [start, start + n) that are not written yet, NaN and
    // infinities as 0 and everything else clamped to [-1, 1]. Fails, storing nothing, when the
    // buffer would end more than kMixerLookahead past the written position. The first
    // `crossfade` samples blend from what their positions hold into themselves.
    Status push(CaptureSource source, std::uint64_t start, std::span<const float> samples, std::size_t crossfade = 0);

    // Fades `source`'s last `n` samples before `end` out to silence, as far as they are not
    // written yet: the edge of a hole after them is no click.
    void fade_out(CaptureSource source, std::uint64_t end, std::size_t n);

    // Takes the next out.size() frames from the written position on; positions nobody
    // delivered read as [0, 0]. The written position advances by out.size().
    void take(std::span<Frame> out);

    std::uint64_t written_position() const { return m_written; }
    std::uint64_t highest_end() const { return m_highest_end; }

private:
    // A ring over positions: every stored position lies in [written, written + lookahead), so
    // position % size never collides. Taken slots are zeroed, which is what a missing frame
    // reads as.
    static constexpr std::size_t kRingSize = 32'768;
    static_assert(kRingSize >= kMixerLookahead);

    std::vector<Frame> m_ring;
    std::uint64_t m_written = 0;
    std::uint64_t m_highest_end = 0;
};

}  // namespace quorla::capture
