#pragma once
// The speaker segmentation model behind an interface, so that labelling can be driven by a
// scripted segmenter in tests.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/result.h"
#include "transcription/speakers/onnx_model.h"

namespace quorla::transcription::speakers {

inline constexpr std::size_t kWindowFrames = 160'000;  // 10 s at 16 kHz
inline constexpr std::size_t kSegmentationClasses = 7;

// Class scores of one window: `frames` output frames of kSegmentationClasses scores each, as
// the model reported them (`scores` may hold fewer or more values than frames × classes).
struct SegmentationScores {
    std::size_t frames = 0;
    std::vector<float> scores;
};

// Used by one labelling run at a time.
class SpeakerSegmenter {
public:
    virtual ~SpeakerSegmenter() = default;
    // `window` holds exactly kWindowFrames samples (the audio, zero-padded).
    virtual Result<SegmentationScores> segment(std::span<const float> window) = 0;
};

// The segmentation model run through ONNX Runtime on one intra-operation thread.
class OnnxSegmenter final : public SpeakerSegmenter {
public:
    static Result<std::unique_ptr<OnnxSegmenter>> open(const std::filesystem::path& model_path);

    Result<SegmentationScores> segment(std::span<const float> window) override;

private:
    explicit OnnxSegmenter(OnnxModel model) : m_model(std::move(model)) {}

    OnnxModel m_model;
};

}  // namespace quorla::transcription::speakers
