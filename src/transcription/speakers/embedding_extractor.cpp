/*
 * Turns a clip of one voice into an embedding: samples become filter-bank features, each bin is
 * centred on zero over the clip, and the model runs on the result. An extractor exists only once
 * its model has loaded.
 */
#include "transcription/speakers/embedding_extractor.h"

#include <array>

namespace quorla::transcription::speakers {

Result<std::unique_ptr<OnnxEmbeddingExtractor>> OnnxEmbeddingExtractor::open(const std::filesystem::path& model_path) {
    TRY_ASSIGN(OnnxModel model, OnnxModel::open(model_path, 1));
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<OnnxEmbeddingExtractor>(new OnnxEmbeddingExtractor(std::move(model)));
}

Result<std::vector<float>> OnnxEmbeddingExtractor::embed(std::span<const std::int16_t> clip) {
    // Kaldi features work on sample values in the 16-bit scale.
    const std::vector<float> samples(clip.begin(), clip.end());
    FbankFeatures features = m_fbank.compute(samples);
    // This also keeps the mean below from dividing by zero.
    if (features.frames == 0) return fail("The speaker clip is too short for an embedding");

    // The model was trained on features with each bin's mean over the utterance removed.
    for (std::size_t b = 0; b < features.bins; ++b) {
        double sum = 0.0;
        // Values lie frame by frame: with 80 bins, bin 3 of frame 2 is at 2 * 80 + 3 = 163.
        for (std::size_t t = 0; t < features.frames; ++t) sum += features.values[t * features.bins + b];
        const auto mean = static_cast<float>(sum / static_cast<double>(features.frames));
        for (std::size_t t = 0; t < features.frames; ++t) features.values[t * features.bins + b] -= mean;
    }

    const std::array<std::int64_t, 3> shape{1, static_cast<std::int64_t>(features.frames),
                                            static_cast<std::int64_t>(features.bins)};
    TRY_ASSIGN(FloatTensor output, m_model.run(features.values, shape));
    return std::move(output.values);
}

}  // namespace quorla::transcription::speakers
