// ONNX Runtime is loaded from the pinned shared library and evaluates a generated model.
#include <gtest/gtest.h>

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

TEST(OnnxRuntime, ReportsPinnedVersion) { EXPECT_EQ(std::string(Ort::GetVersionString()), "1.22.0"); }

TEST(OnnxRuntime, EvaluatesGeneratedModel) {
    const char* path = std::getenv("QUORLA_ONNX_FIXTURE");
    ASSERT_NE(path, nullptr) << "QUORLA_ONNX_FIXTURE must name the generated model";

    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quorla-tests");
    Ort::SessionOptions options;
    // One thread within each operator is enough for a model this small.
    options.SetIntraOpNumThreads(1);
    Ort::Session session(env, path, options);

    // Row-major data for the 2 x 3 shape: the rows are [1, 1, 1] and [-1, 0, 2].
    std::array<float, 6> input{1.0f, 1.0f, 1.0f, -1.0f, 0.0f, 2.0f};
    std::array<int64_t, 2> shape{2, 3};
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor wraps this buffer without copying it, so input must stay alive and in place until
    // Run has returned.
    auto tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
    const char* input_names[] = {"input"};
    const char* output_names[] = {"output"};
    auto outputs = session.Run(Ort::RunOptions{nullptr}, input_names, &tensor, 1, output_names, 1);

    ASSERT_EQ(outputs.size(), 1u);
    auto info = outputs[0].GetTensorTypeAndShapeInfo();
    // Checked fatally before the data is read: y[0] to y[3] are only in bounds if the output holds
    // 2 x 2 values.
    ASSERT_EQ(info.GetShape(), (std::vector<int64_t>{2, 2}));
    const float* y = outputs[0].GetTensorData<float>();
    // Row 1: [1+2-3, -1+0.5+1] + b = [0.5, 0.25]; row 2: [-1-6, 1+2] + b = relu(-6.5), 2.75.
    EXPECT_FLOAT_EQ(y[0], 0.5f);
    EXPECT_FLOAT_EQ(y[1], 0.25f);
    // The sum is -6.5, so a zero here shows that the negative value was clamped.
    EXPECT_FLOAT_EQ(y[2], 0.0f);
    EXPECT_FLOAT_EQ(y[3], 2.75f);
}

}  // namespace
