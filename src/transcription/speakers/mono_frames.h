#pragma once
// The recording as one mono signal, read a window at a time, so that labelling never holds a
// whole recording in memory.

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace quorla::transcription::speakers {

// Used by one labelling run at a time.
class MonoFrames {
public:
    virtual ~MonoFrames() = default;
    virtual std::uint64_t total_frames() const = 0;
    // Up to `count` frames from `first`; fewer only at the end of the recording.
    virtual Result<std::vector<float>> read(std::uint64_t first, std::size_t count) = 0;
};

// Samples already in memory. The span must outlive the reader.
class SpanFrames final : public MonoFrames {
public:
    explicit SpanFrames(std::span<const float> samples) : m_samples(samples) {}

    std::uint64_t total_frames() const override { return m_samples.size(); }
    Result<std::vector<float>> read(std::uint64_t first, std::size_t count) override;

private:
    std::span<const float> m_samples;
};

}  // namespace quorla::transcription::speakers
