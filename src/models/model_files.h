#pragma once
// The model files that transcription and speaker labels need: which speech models exist,
// what their files are called and how large they are exactly, and whether a file on disk
// is ready to use. A speech model (ggml format) lives in the data folder's `models` folder,
// the two speaker models (ONNX) in `models/speakers`.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.h"
#include "data/records.h"

namespace quorla::models {

// The first four bytes of a ggml file, read as a little-endian number ("lmgg").
inline constexpr std::uint32_t kGgmlMagic = 0x67676D6C;

struct SpeechModel {
    data::WhisperModel model;
    std::string_view short_name;  // "base"
    std::string_view file_name;   // "ggml-base.bin"
    std::uint64_t size;           // exact size of the published file in bytes
};

struct SpeakerModel {
    std::string_view file_name;
    std::uint64_t size;  // exact size of the published file in bytes
    // The last segment of its download address, percent-encoded.
    std::string_view address_segment;
};

// The two speaker models; speaker labelling reads its file names and sizes from here.
inline constexpr SpeakerModel kSegmentationModel{"segmentation-3.0.onnx", 5'983'836, "segmentation-3.0.onnx"};
inline constexpr SpeakerModel kEmbeddingModel{"wespeaker_en_voxceleb_CAM++.onnx", 29'292'684,
                                              "wespeaker_en_voxceleb_CAM%2B%2B.onnx"};

// Tiny, Base, Small, Medium.
std::span<const SpeechModel> speech_models();
const SpeechModel& speech_model(data::WhisperModel model);

// The segmentation model, then the embedding model: the order in which they are downloaded.
std::span<const SpeakerModel> speaker_models();

std::filesystem::path models_dir(const std::filesystem::path& data_dir);
std::filesystem::path speaker_models_dir(const std::filesystem::path& data_dir);

// Accepts exactly a short name ("base") or a file name ("ggml-base.bin"), case-sensitive;
// anything else is "Unsupported speech model".
Result<data::WhisperModel> parse_model(std::string_view name);

// Whether the file has the model's exact size and starts with the ggml magic. Any failure
// to open or read it counts as no.
bool model_file_matches(const std::filesystem::path& path, data::WhisperModel model);

// Whether the file is a speech model ready for use: its name must be one that
// `parse_model` accepts, and its content must match that model.
bool model_ready(const std::filesystem::path& path);

}  // namespace quorla::models
