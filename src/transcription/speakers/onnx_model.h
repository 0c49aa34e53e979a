#pragma once
// One ONNX Runtime session on the CPU that takes one float tensor and gives back its first
// output. Runtime failures become their error text; nothing here throws.
//
// Not thread-safe: one caller at a time (each labelling run owns its sessions).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace Ort {
struct Session;
}

namespace quorla::transcription::speakers {

struct FloatTensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

class OnnxModel {
public:
    // Loads the model with every graph optimisation and `threads` intra-operation threads.
    static Result<OnnxModel> open(const std::filesystem::path& path, int threads);

    OnnxModel(OnnxModel&&) noexcept;
    OnnxModel& operator=(OnnxModel&&) noexcept;
    ~OnnxModel();

    // Feeds `input` with `shape` to the model's first input; the first output must be a float
    // tensor.
    Result<FloatTensor> run(std::span<const float> input, std::span<const std::int64_t> shape);

private:
    OnnxModel() = default;

    std::unique_ptr<Ort::Session> m_session;
    std::string m_input_name;
    std::string m_output_name;
};

}  // namespace quorla::transcription::speakers
