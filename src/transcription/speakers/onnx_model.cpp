#include "transcription/speakers/onnx_model.h"

// The runtime is loaded on first use (see load_runtime): no static initialiser may call into it.
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include <exception>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/regular_file.h"
#include "core/shared_library.h"

namespace quorla::transcription::speakers {
namespace {

void forward_runtime_log(void*, OrtLoggingLevel severity, const char* category, const char*, const char*,
                         const char* message) {
    const log::Level level = severity >= ORT_LOGGING_LEVEL_ERROR ? log::Level::Error : log::Level::Warn;
    log::write(level, "ONNX Runtime", {{"category", category ? category : ""}, {"message", message ? message : ""}});
}

Status open_runtime() {
    // By name first (the library path and the executable's RUNPATH), then where the build put
    // it: a library that wraps dlopen, as the sanitizers' runtime does, becomes the caller whose
    // RUNPATH counts, and that one has none.
    auto library = SharedLibrary::open_first({"libonnxruntime.so.1", QUORLA_ONNX_RUNTIME_LIBRARY});
    if (!library) return fail("Could not load ONNX Runtime: " + library.error().reason);
    const OrtApiBase* (*get_api_base)() = nullptr;
    const OrtApi* api =
        library->resolve("OrtGetApiBase", get_api_base) ? get_api_base()->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) return fail("The installed ONNX Runtime does not offer the interface Quorla was built for");
    Ort::InitApi(api);
    return {};
}

// ONNX Runtime is a large library that the program's start does not need: it is loaded when the
// first model is opened, once per process, and stays loaded.
const Status& load_runtime() { return load_once<open_runtime>(); }

// Far above the speaker models' sizes (30 MB at most), far below what a model could need memory for.
constexpr std::size_t kMaxModelBytes = 256u << 20;

// ONNX Runtime wants one environment per process, alive as long as any session.
Ort::Env& runtime_env() {
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quorla", forward_runtime_log, nullptr);
    return env;
}

}  // namespace

OnnxModel::OnnxModel(OnnxModel&&) noexcept = default;
OnnxModel& OnnxModel::operator=(OnnxModel&&) noexcept = default;
OnnxModel::~OnnxModel() = default;

Result<OnnxModel> OnnxModel::open(const std::filesystem::path& path, int threads) {
    TRY(load_runtime());
    // The runtime is handed the bytes, not the name: it then never opens a pipe, a folder or a
    // device, and a damaged file is a parse error of the runtime's rather than a stall.
    TRY_ASSIGN(const std::string bytes,
               read_regular_file(path, kMaxModelBytes, "The model " + path.filename().string() + " is too large"));
    try {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        options.SetIntraOpNumThreads(threads);
        options.SetInterOpNumThreads(1);
        OnnxModel model;
        model.m_session = std::make_unique<Ort::Session>(runtime_env(), bytes.data(), bytes.size(), options);
        if (model.m_session->GetInputCount() == 0 || model.m_session->GetOutputCount() == 0)
            return fail("The model " + path.filename().string() + " has no input or no output");
        Ort::AllocatorWithDefaultOptions allocator;
        model.m_input_name = model.m_session->GetInputNameAllocated(0, allocator).get();
        model.m_output_name = model.m_session->GetOutputNameAllocated(0, allocator).get();
        return model;
    } catch (const std::exception& e) {
        // The runtime read the bytes, not the file: the file is named here.
        return fail("Load model from " + path.string() + " failed: " + e.what());
    }
}

Result<FloatTensor> OnnxModel::run(std::span<const float> input, std::span<const std::int64_t> shape) {
    try {
        const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        // The runtime never writes to an input tensor; its API just takes a mutable pointer.
        auto tensor = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.data()), input.size(),
                                                      shape.data(), shape.size());
        const char* input_names[] = {m_input_name.c_str()};
        const char* output_names[] = {m_output_name.c_str()};
        auto outputs = m_session->Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);
        if (outputs.empty() || !outputs[0].IsTensor()) return fail("The model's first output is not a tensor");
        const auto info = outputs[0].GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            return fail("The model's first output is not a float tensor");
        FloatTensor result;
        result.shape = info.GetShape();
        const float* data = outputs[0].GetTensorData<float>();
        result.values.assign(data, data + info.GetElementCount());
        return result;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace quorla::transcription::speakers
