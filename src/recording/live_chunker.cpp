/*
 * Collects samples one at a time while summing the squares of each channel, then cuts off a chunk
 * when asked and enough has gathered. The sums choose the chunk's label only if the source setting
 * does not already fix it.
 */
#include "recording/live_chunker.h"

#include <utility>

#include "core/sample_rate.h"

namespace quorla::recording {

std::optional<std::string> live_speaker_label(data::AudioSource source, double microphone_energy,
                                              double system_energy) {
    switch (source) {
        case data::AudioSource::Microphone: return "microphone";
        case data::AudioSource::SystemAudio: return "meeting-audio";
        case data::AudioSource::Automatic:
        case data::AudioSource::Both: break;
    }
    // Both comparisons are strict: energies 9 and 2 give "microphone" (9 > 8), while 8 and 2 give
    // no label, and neither does silence on both sides.
    if (microphone_energy > kLabelDominance * system_energy) return "microphone";
    if (system_energy > kLabelDominance * microphone_energy) return "meeting-audio";
    return std::nullopt;
}

LiveChunker::LiveChunker(data::AudioSource source) : m_source(source) {
    // Reserved up front so that the first chunk never reallocates on the recording thread;
    // a block may carry it past the threshold by up to one block.
    m_samples.reserve(kLiveChunkSamples + 4'096);
}

void LiveChunker::add(float mono, float microphone, float system) {
    m_samples.push_back(mono);
    m_microphone_energy += static_cast<double>(microphone) * static_cast<double>(microphone);
    m_system_energy += static_cast<double>(system) * static_cast<double>(system);
}

std::optional<PendingLiveChunk> LiveChunker::take_full(std::uint64_t next_start) {
    if (m_samples.size() < kLiveChunkSamples) return std::nullopt;
    // Start and label are read before the resets below, since they describe the chunk being handed
    // over. A start of 96,000 samples becomes 6,000 ms.
    PendingLiveChunk chunk{std::move(m_samples), m_start / kSamplesPerMs,
                           live_speaker_label(m_source, m_microphone_energy, m_system_energy)};
    // A moved-from vector has unspecified contents, so it is explicitly emptied before reuse.
    m_samples = {};
    m_samples.reserve(kLiveChunkSamples + 4'096);
    m_start = next_start;
    m_microphone_energy = 0.0;
    m_system_energy = 0.0;
    return chunk;
}

}  // namespace quorla::recording
