/*
 * Runs the segmentation model on one padded window and checks the shape of its output before
 * passing the scores on. Model errors are returned unchanged.
 */
#include "transcription/speakers/segmenter.h"

#include <array>
#include <cstdint>

namespace quorla::transcription::speakers {

Result<std::unique_ptr<OnnxSegmenter>> OnnxSegmenter::open(const std::filesystem::path& model_path) {
    TRY_ASSIGN(OnnxModel model, OnnxModel::open(model_path, 1));
    return std::unique_ptr<OnnxSegmenter>(new OnnxSegmenter(std::move(model)));
}

Result<SegmentationScores> OnnxSegmenter::segment(std::span<const float> window) {
    constexpr std::array<std::int64_t, 3> kShape{1, 1, static_cast<std::int64_t>(kWindowFrames)};
    TRY_ASSIGN(FloatTensor output, m_model.run(window, kShape));
    const auto& shape = output.shape;
    // The frame count in shape[1] must be at least 1; a negative dimension would turn into a huge
    // std::size_t in the cast below.
    if (shape.size() != 3 || shape[2] != static_cast<std::int64_t>(kSegmentationClasses) || shape[1] < 1)
        return fail("Unexpected speaker segmentation model output");
    return SegmentationScores{static_cast<std::size_t>(shape[1]), std::move(output.values)};
}

}  // namespace quorla::transcription::speakers
