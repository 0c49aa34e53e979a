#pragma once
// How far the recording loop may write. Writing stays kWriteLagSamples behind the wall clock,
// and never passes the end of what a live source has delivered: after the whole process was
// frozen (a stopped process, a paused machine, heavy swapping) the loop may run before the
// sources hand over their backlog, and positions written before it arrives would be silence
// for good. A source counts as live from its first buffer; one that stays behind the lag for
// kSilenceGrace of wall time, counted from when the loop first saw it behind, has really
// gone silent and holds nothing back until it delivers again. So a stall costs latency,
// never samples.
//
// Not thread-safe: owned by the recording thread.

#include <array>
#include <cstdint>
#include <optional>

#include "capture/capture_channel.h"

namespace quorla::recording {

// While running, writing stays this far (0.5 s) behind the wall clock for late buffers.
inline constexpr std::uint64_t kWriteLagSamples = 8'000;
// How long (1 s of wall time) a live source may stay behind before it counts as silent.
inline constexpr std::uint64_t kSilenceGrace = 16'000;

class WriteGate {
public:
    // A buffer of `source` ending at `end` was received.
    void delivered(capture::CaptureSource source, std::uint64_t end);

    // The position writing may reach at wall position `wall`: the wall less the lag, and no
    // further than the delivered end of any live source still within its grace.
    std::uint64_t target(std::uint64_t wall);

private:
    struct Source {
        std::optional<std::uint64_t> delivered_end;  // none before its first buffer
        std::optional<std::uint64_t> behind_since;   // wall position when first seen behind
    };
    std::array<Source, 2> m_sources{};
};

}  // namespace quorla::recording
