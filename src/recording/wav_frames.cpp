#include "recording/wav_frames.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace quorla::recording {

Result<std::unique_ptr<transcription::speakers::MonoFrames>> WavFrames::open(const std::filesystem::path& path) {
    TRY_ASSIGN(auto wav, transcription::MonoWav::open(path));
    return std::make_unique<WavFrames>(std::move(wav));
}

Result<std::vector<float>> WavFrames::read(std::uint64_t first, std::size_t count) {
    std::vector<float> out;
    // A WAV file holds fewer than 2^32 frames, so both bounds fit MonoWav's 32-bit positions.
    if (first >= total_frames()) return out;
    const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, total_frames() - first));
    TRY(m_wav.read(static_cast<std::uint32_t>(first), frames, out));
    return out;
}

}  // namespace quorla::recording
