// Sessions and tensors on a tiny graph with known weights: y = x @ W + b, x float[1,4]
// (tests/fixtures/make_onnx_model.py).

#include "ort/session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "error_stack/intake.hpp"
#include "ort/ort_error.hpp"
#include "ort/tensor.hpp"
#include "test_paths.hpp"

namespace razuvod::ort {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The two literals are joined at compile time, so the macro has to expand to a string literal.
const char* const AFFINE_MODEL = RAZUVOD_FIXTURES_DIR "/affine.onnx";

// Stream buffer iterators pass on every byte, white space included. A file that can't be opened
// gives an empty vector and no error, so the fault shows only when a session is created from it.
std::vector<std::byte> read_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::byte> bytes(chars.size());
    std::transform(chars.begin(), chars.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

Tensor affine_input() {
    const std::array<float, 4> x{1.0f, 2.0f, 3.0f, 4.0f};
    const std::array<std::int64_t, 2> shape{1, 4};
    // The tensor holds its own copy of the values, so the local arrays may go away on return.
    return Tensor::from_f32(x, shape).value();
}

// x @ W + b with W = [[1, 0, -1], [0.5, 1, 0], [0, -2, 1], [1, 1, 1]], b = [0.25, -0.5, 1].
void expect_affine_output(const Session& session) {
    const Tensor x = affine_input();
    // SessionInput refers to the tensor and doesn't copy it, so x has to outlive the call.
    auto outputs = session.run({{"x", x}});
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(outputs) << outputs.error().debug_string();
    ASSERT_EQ(outputs->size(), 1u);
    const Tensor& y = (*outputs)[0];
    EXPECT_EQ(y.element_type(), ElementType::Float32);
    EXPECT_THAT(y.shape(), ElementsAre(1, 3));
    // For x = [1, 2, 3, 4] the columns give 1 + 1 + 0 + 4 + 0.25 = 6.25, 0 + 2 - 6 + 4 - 0.5 =
    // -0.5 and -1 + 0 + 3 + 4 + 1 = 7. All these numbers are exact in binary, so they can be
    // compared without a tolerance.
    EXPECT_THAT(y.f32_values().value(), ElementsAre(6.25f, -0.5f, 7.0f));
}

TEST(OrtSession, FromMemoryNamesItsInputsAndOutputsAndRuns) {
    const std::vector<std::byte> model = read_bytes(AFFINE_MODEL);
    auto session = Session::from_memory(model);
    ASSERT_TRUE(session) << session.error().debug_string();
    EXPECT_THAT(session->input_names(), ElementsAre("x"));
    EXPECT_THAT(session->output_names(), ElementsAre("y"));
    expect_affine_output(*session);
}

TEST(OrtSession, DeclaredShapesByPositionKeepOpenDimensions) {
    // The model bytes are a temporary that is gone after this statement, while the session is used
    // further down. This works because creation reads the bytes during the call only.
    auto affine = Session::from_memory(read_bytes(AFFINE_MODEL));
    ASSERT_TRUE(affine) << affine.error().debug_string();
    EXPECT_THAT(affine->input_shape(0).value(), ElementsAre(1, 4));
    EXPECT_THAT(affine->output_shape(0).value(), ElementsAre(1, 3));
    // The graph has one input and one output, so position 1 is the first one past the end.
    EXPECT_FALSE(affine->input_shape(1));
    EXPECT_FALSE(affine->output_shape(1));

    // Named dimensions ("B", "S", "F") are open.
    auto segmentation = Session::from_memory(read_bytes(RAZUVOD_FIXTURES_DIR "/segmentation.onnx"));
    ASSERT_TRUE(segmentation) << segmentation.error().debug_string();
    // Open dimensions come back as -1 while the fixed ones, 1 here and 7 in the output, keep their
    // size.
    EXPECT_THAT(segmentation->input_shape(0).value(), ElementsAre(-1, 1, -1));
    EXPECT_THAT(segmentation->output_shape(0).value(), ElementsAre(-1, -1, 7));
}

TEST(OrtSession, EveryOptimisationLevelGivesTheSameResult) {
    for (const GraphOptimization level :
         {GraphOptimization::Default, GraphOptimization::Disabled, GraphOptimization::Basic,
          GraphOptimization::Extended, GraphOptimization::Layout, GraphOptimization::All}) {
        // Failures are reported from inside the shared helper, so the trace adds which level was
        // running, as its number from 0 for Default to 5 for All.
        SCOPED_TRACE(static_cast<int>(level));
        auto session =
            Session::from_file(AFFINE_MODEL, SessionOptions{.graph_optimization = level});
        ASSERT_TRUE(session) << session.error().debug_string();
        expect_affine_output(*session);
    }
}

// Checks that the option is accepted and leaves the output unchanged; whether the threads really
// sleep is not measured.
TEST(OrtSession, SessionWhoseThreadsDoNotSpinGivesTheSameResult) {
    auto session = Session::from_file(AFFINE_MODEL, SessionOptions{.intra_op_spinning = false});
    ASSERT_TRUE(session) << session.error().debug_string();
    expect_affine_output(*session);
}

TEST(OrtSession, MovedSessionKeepsWorking) {
    auto created = Session::from_file(AFFINE_MODEL);
    ASSERT_TRUE(created);
    Session moved = *std::move(created);
    // The target already holds a live session of its own, so the assignment below has to replace
    // one and not just fill an empty object. Together with the move construction above, this
    // covers both move operations.
    Session assigned = Session::from_file(AFFINE_MODEL).value();
    assigned = std::move(moved);
    expect_affine_output(assigned);
}

TEST(OrtSession, CreationFailuresCarryTheRuntimesCodeAndMessage) {
    // Four bytes that don't form a model. The test asks only for some failure code and a message
    // that isn't empty, whereas the missing file below has to give one exact code and name the
    // file.
    const std::array<std::byte, 4> garbage{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
    auto from_garbage = Session::from_memory(garbage);
    ASSERT_FALSE(from_garbage);
    EXPECT_NE(from_garbage.error().code(), ORT_OK);
    EXPECT_FALSE(from_garbage.error().message().empty());

    auto from_missing = Session::from_file(RAZUVOD_FIXTURES_DIR "/missing.onnx");
    ASSERT_FALSE(from_missing);
    EXPECT_EQ(from_missing.error().code(), ORT_NO_SUCHFILE);
    EXPECT_THAT(from_missing.error().message(), HasSubstr("missing.onnx"));
}

TEST(OrtSession, RunWithAnUnknownInputNameFails) {
    const Session session = Session::from_file(AFFINE_MODEL).value();
    const Tensor x = affine_input();
    // The tensor has the type and shape the model expects, so the name is the only thing that can
    // make this run fail.
    auto outputs = session.run({{"not_x", x}});
    ASSERT_FALSE(outputs);
    EXPECT_EQ(outputs.error().code(), ORT_INVALID_ARGUMENT);
}

TEST(OrtSession, RunWithAWronglyShapedInputFails) {
    const Session session = Session::from_file(AFFINE_MODEL).value();
    const std::array<float, 3> three{1.0f, 2.0f, 3.0f};
    const std::array<std::int64_t, 2> shape{1, 3};
    // Creating the tensor succeeds because three values do fill the shape [1, 3]. The clash with
    // the declared [1, 4] comes out only when the graph is run.
    const Tensor x = Tensor::from_f32(three, shape).value();
    auto outputs = session.run({{"x", x}});
    ASSERT_FALSE(outputs);
    EXPECT_EQ(outputs.error().code(), ORT_INVALID_ARGUMENT);
}

TEST(OrtTensor, I64TensorKeepsValuesAndShape) {
    // 1 << 40 doesn't fit in 32 bits and -2 needs its sign, so a narrowed or unsigned copy would
    // be noticed.
    const std::array<std::int64_t, 6> values{1, -2, 3, 1LL << 40, 5, 6};
    const std::array<std::int64_t, 3> shape{1, 2, 3};
    const Tensor tensor = Tensor::from_i64(values, shape).value();
    EXPECT_EQ(tensor.element_type(), ElementType::Int64);
    EXPECT_THAT(tensor.shape(), ElementsAre(1, 2, 3));
    EXPECT_EQ(tensor.element_count(), 6u);
    EXPECT_THAT(tensor.i64_values().value(), ElementsAre(1, -2, 3, 1LL << 40, 5, 6));

    // Asking for the wrong type has to give an error, not the same bytes read as floats.
    auto as_f32 = tensor.f32_values();
    ASSERT_FALSE(as_f32);
    EXPECT_EQ(as_f32.error().message(), "the tensor holds i64 values, not f32");
}

TEST(OrtTensor, EmptyTensorHasNoValues) {
    // 0 * 80 = 0, so an empty span matches this shape. The 80 must survive in shape() even though
    // there are no values.
    const std::array<std::int64_t, 2> shape{0, 80};
    const Tensor tensor = Tensor::from_f32({}, shape).value();
    EXPECT_THAT(tensor.shape(), ElementsAre(0, 80));
    EXPECT_TRUE(tensor.f32_values().value().empty());
}

TEST(OrtTensor, ValuesMustMatchTheShape) {
    // Five values fit neither case: [2, 3] needs 6, and [5, -1] is refused at its negative
    // dimension before any count is compared. The values themselves don't matter.
    const std::array<float, 5> values{};
    struct Case {
        std::vector<std::int64_t> shape;
        const char* message;
    };
    const Case cases[] = {
        {{2, 3}, "a tensor of shape [2, 3] needs 6 values, got 5"},
        {{5, -1}, "negative dimension in tensor shape [5, -1]"},
    };
    for (const Case& c : cases) {
        auto tensor = Tensor::from_f32(values, c.shape);
        ASSERT_FALSE(tensor);
        EXPECT_EQ(tensor.error().code(), ORT_INVALID_ARGUMENT);
        EXPECT_EQ(tensor.error().message(), c.message);
    }
}

TEST(OrtError, EntersAnErrorStackWithItsMessageAndCode) {
    // The quotes inside the message tell the two text forms apart: to_string gives the message as
    // it is, while debug_string wraps it in quotes and escapes the inner ones.
    const ErrorStack stack = to_error_stack(OrtError(ORT_INVALID_GRAPH, "bad \"node\""));
    // The stack holds its root error under a general type, and downcast gives the OrtError back,
    // or null if the root is something else.
    const auto* root = downcast<OrtError>(stack.error());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->code(), ORT_INVALID_GRAPH);
    EXPECT_EQ(root->to_string(), "bad \"node\"");
    EXPECT_EQ(root->debug_string(),
              R"(OrtError { code: ORT_INVALID_GRAPH, message: "bad \"node\"" })");
}

}  // namespace
}  // namespace razuvod::ort
