#pragma once
// Gathers the mono mix of a recording into six-second chunks for live captions, with the
// energies of both channels that decide whose voice a chunk is.
//
// Not thread-safe: owned by the recording thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/records.h"

namespace quorla::recording {

inline constexpr std::size_t kLiveChunkSamples = 96'000;
// A chunk is one side's when that side has this many times the other's energy.
inline constexpr double kLabelDominance = 4.0;

// "microphone", "meeting-audio" or none, for a chunk with these sums of squares.
std::optional<std::string> live_speaker_label(data::AudioSource source, double microphone_energy, double system_energy);

struct PendingLiveChunk {
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
    std::optional<std::string> label;
};

class LiveChunker {
public:
    explicit LiveChunker(data::AudioSource source);

    void add(float mono, float microphone, float system);

    // Once the chunk holds kLiveChunkSamples or more, hands all of it over and starts an empty
    // one at timeline position `next_start`. A shorter chunk stays.
    std::optional<PendingLiveChunk> take_full(std::uint64_t next_start);

private:
    data::AudioSource m_source;
    std::vector<float> m_samples;
    std::uint64_t m_start = 0;
    double m_microphone_energy = 0.0;
    double m_system_energy = 0.0;
};

}  // namespace quorla::recording
