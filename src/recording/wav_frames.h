#pragma once
// A recording file read as one mono signal for speaker labelling, a window at a time.

#include <filesystem>
#include <memory>

#include "core/result.h"
#include "transcription/mono_wav.h"
#include "transcription/speakers/mono_frames.h"

namespace quorla::recording {

// Used by one labelling run at a time, like the MonoWav it wraps.
class WavFrames final : public transcription::speakers::MonoFrames {
public:
    static Result<std::unique_ptr<transcription::speakers::MonoFrames>> open(const std::filesystem::path& path);
    explicit WavFrames(transcription::MonoWav wav) : m_wav(std::move(wav)) {}

    std::uint64_t total_frames() const override { return m_wav.total_frames(); }
    Result<std::vector<float>> read(std::uint64_t first, std::size_t count) override;

private:
    transcription::MonoWav m_wav;
};

}  // namespace quorla::recording
