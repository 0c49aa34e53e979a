/*
 * Serves slices of samples in memory, cutting each request to what is left; a read past the end
 * succeeds with an empty vector.
 */
#include "transcription/speakers/mono_frames.h"

#include <algorithm>

namespace quorla::transcription::speakers {

Result<std::vector<float>> SpanFrames::read(std::uint64_t first, std::size_t count) {
    if (first >= m_samples.size()) return std::vector<float>{};
    const auto rest = m_samples.subspan(static_cast<std::size_t>(first));
    const auto taken = rest.first(std::min(count, rest.size()));
    return std::vector<float>(taken.begin(), taken.end());
}

}  // namespace quorla::transcription::speakers
