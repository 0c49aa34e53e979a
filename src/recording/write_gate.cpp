/*
 * Turns the delivered ends noted per source into a write limit, with target itself starting and
 * clearing the silence timers as it is called.
 */
#include "recording/write_gate.h"

#include <algorithm>

namespace quorla::recording {

void WriteGate::delivered(capture::CaptureSource source, std::uint64_t end) {
    Source& s = m_sources[static_cast<std::size_t>(source)];
    s.delivered_end = std::max(s.delivered_end.value_or(0), end);
}

std::uint64_t WriteGate::target(std::uint64_t wall) {
    const std::uint64_t lagged = wall > kWriteLagSamples ? wall - kWriteLagSamples : 0;
    std::uint64_t target = lagged;
    for (Source& s : m_sources) {
        if (!s.delivered_end) continue;
        if (*s.delivered_end >= lagged) {
            s.behind_since.reset();
            continue;
        }
        if (!s.behind_since) s.behind_since = wall;
        // The subtraction is unsigned, so wall must not decrease between calls; behind since
        // 20000, a source stops holding the target at 36000.
        if (wall - *s.behind_since >= kSilenceGrace) continue;  // gone silent
        target = std::min(target, *s.delivered_end);
    }
    return target;
}

}  // namespace quorla::recording
