#include "models/model_sources.h"

namespace quorla::models {

ModelSources built_in_model_sources() {
    ModelSources sources;
    sources.speech_base_url = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";
    sources.speaker_base_url = "https://github.com/thewh1teagle/pyannote-rs/releases/download/v0.1.0/";
    sources.sha256 = {
        {"ggml-tiny.bin", "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"},
        {"ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
        {"ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
        {"ggml-medium.bin", "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
        // Not pinned yet: until the digests of the two published release files are filled in
        // here, their downloads are refused as unverifiable.
        {"segmentation-3.0.onnx", ""},
        {"wespeaker_en_voxceleb_CAM++.onnx", ""},
    };
    return sources;
}

std::string ModelSources::expected_sha256(std::string_view file_name) const {
    auto it = sha256.find(file_name);
    return it == sha256.end() ? std::string() : it->second;
}

}  // namespace quorla::models
