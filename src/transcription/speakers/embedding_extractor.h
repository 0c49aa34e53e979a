#pragma once
// The speaker-embedding extractor behind an interface: filter-bank features of a clip fed to
// the embedding model, giving one vector per clip.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "transcription/fbank.h"
#include "transcription/speakers/onnx_model.h"

namespace quorla::transcription::speakers {

// Used by one labelling run at a time.
class SpeakerEmbeddingExtractor {
public:
    virtual ~SpeakerEmbeddingExtractor() = default;
    // `clip` is 16 kHz mono 16-bit audio of one voice; the vector has the same length for
    // every clip.
    virtual Result<std::vector<float>> embed(std::span<const std::int16_t> clip) = 0;
};

// Kaldi filter banks (80 bins) with the mean of each bin over the clip removed, fed to the
// embedding model as [1, frames, 80]; the model's first output, flattened, is the embedding.
class OnnxEmbeddingExtractor final : public SpeakerEmbeddingExtractor {
public:
    static Result<std::unique_ptr<OnnxEmbeddingExtractor>> open(const std::filesystem::path& model_path);

    Result<std::vector<float>> embed(std::span<const std::int16_t> clip) override;

private:
    explicit OnnxEmbeddingExtractor(OnnxModel model) : m_model(std::move(model)) {}

    OnnxModel m_model;
    FilterBank m_fbank;
};

}  // namespace quorla::transcription::speakers
