#pragma once
// Speaker labels for a final transcript, computed on the device: a segmentation model finds
// who speaks when, an embedding model tells voices apart, and each segment gets "speaker-N".
// Both ONNX model files live in the data folder's models/speakers folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/records.h"
#include "models/model_files.h"
#include "transcription/speakers/mono_frames.h"

namespace quorla::transcription::speakers {

inline constexpr std::string_view kSegmentationModelFile = models::kSegmentationModel.file_name;
inline constexpr std::uint64_t kSegmentationModelBytes = models::kSegmentationModel.size;
inline constexpr std::string_view kEmbeddingModelFile = models::kEmbeddingModel.file_name;
inline constexpr std::uint64_t kEmbeddingModelBytes = models::kEmbeddingModel.size;

inline constexpr std::string_view kModelsMissing =
    "Speaker models are not downloaded. Install them in Settings; transcription is still available.";

// Both model files are regular files (links followed) of exactly their published sizes. Any
// error reading their metadata counts as not ready.
bool models_ready(const std::filesystem::path& model_dir);

// Opens the recording as one mono signal; called once the models have loaded.
using OpenAudio = std::function<Result<std::unique_ptr<MonoFrames>>()>;

// Labels `segments` in place from the recording that `open_audio` opens. Errors: kModelsMissing,
// the runtime's text for a model that does not load or run, "Unexpected speaker segmentation
// model output", and the reader's text. On any failure no segment has been changed. Runs on
// the calling thread.
Status label_speakers(const std::filesystem::path& model_dir, const OpenAudio& open_audio,
                      std::vector<data::TranscriptSegment>& segments);

// The same for samples already in memory (16 kHz mono).
Status label_speakers(const std::filesystem::path& model_dir, std::span<const float> samples,
                      std::vector<data::TranscriptSegment>& segments);

// Segments still without a speaker get one from how the meeting captured audio: "system_audio"
// gives "meeting-audio", "microphone" gives "microphone"; other modes leave them without.
void apply_audio_mode_fallback(std::string_view audio_mode, std::vector<data::TranscriptSegment>& segments);

}  // namespace quorla::transcription::speakers
