// ONNX Runtime on a tiny graph with known weights: y = x @ W + b
// (tests/fixtures/make_onnx_model.py).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include "test_paths.hpp"

namespace {

// Loads a small ONNX graph from the fixtures folder and checks it from three sides: the names and
// shape it declares, the numbers it computes, and the error for a model file that does not exist.
// The fixture class builds a new environment and session for each of its tests, so no test depends
// on another's run. The last test stands apart from the fixture because its session must fail to
// open.
const std::string AFFINE_MODEL = RAZUVOD_FIXTURES_DIR "/affine.onnx";

class OnnxAffine : public ::testing::Test {
  protected:
    // Static because it runs inside the initializer of session_, while the fixture object is still
    // under construction.
    static Ort::SessionOptions options() {
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        return options;
    }

    // Must stay declared before session_: members are built in this order and destroyed in
    // reverse, so the environment exists before the session and outlives it.
    Ort::Env env_{ORT_LOGGING_LEVEL_WARNING, "razuvod-test"};
    Ort::Session session_{env_, AFFINE_MODEL.c_str(), options()};
};

TEST_F(OnnxAffine, NamesItsInputAndOutput) {
    Ort::AllocatorWithDefaultOptions allocator;
    ASSERT_EQ(session_.GetInputCount(), 1u);
    ASSERT_EQ(session_.GetOutputCount(), 1u);
    // The returned name is an owning pointer that frees through the allocator. It lives until the
    // end of this statement, long enough for the comparison.
    EXPECT_STREQ(session_.GetInputNameAllocated(0, allocator).get(), "x");
    EXPECT_STREQ(session_.GetOutputNameAllocated(0, allocator).get(), "y");
    EXPECT_THAT(session_.GetInputTypeInfo(0).GetTensorTypeAndShapeInfo().GetShape(),
                ::testing::ElementsAre(1, 4));
}

TEST_F(OnnxAffine, ComputesTheAffineMap) {
    std::array<float, 4> x{1.0f, 2.0f, 3.0f, 4.0f};
    const std::array<int64_t, 2> shape{1, 4};
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor wraps the memory of x without copying it, so x must stay alive and in place until
    // Run returns.
    const Ort::Value input =
        Ort::Value::CreateTensor<float>(memory, x.data(), x.size(), shape.data(), shape.size());
    const char* input_names[] = {"x"};
    const char* output_names[] = {"y"};

    std::vector<Ort::Value> outputs =
        session_.Run(Ort::RunOptions{nullptr}, input_names, &input, 1, output_names, 1);

    ASSERT_EQ(outputs.size(), 1u);
    const auto info = outputs[0].GetTensorTypeAndShapeInfo();
    // Fatal on purpose: the three floats read through y below exist only if the shape is 1 by 3.
    ASSERT_THAT(info.GetShape(), ::testing::ElementsAre(1, 3));
    const float* y = outputs[0].GetTensorData<float>();
    // x @ W + b with W = [[1, 0, -1], [0.5, 1, 0], [0, -2, 1], [1, 1, 1]], b = [0.25, -0.5, 1].
    EXPECT_THAT(std::vector<float>(y, y + 3), ::testing::ElementsAre(6.25f, -0.5f, 7.0f));
}

TEST(OnnxRuntime, ReportsAMissingModelAsAnError) {
    // The load failure is expected here, so the level drops log messages below fatal.
    Ort::Env env{ORT_LOGGING_LEVEL_FATAL, "razuvod-test"};
    EXPECT_THROW(Ort::Session(env, RAZUVOD_FIXTURES_DIR "/missing.onnx", Ort::SessionOptions{}),
                 Ort::Exception);
}

}  // namespace
