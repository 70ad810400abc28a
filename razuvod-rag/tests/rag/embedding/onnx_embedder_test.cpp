#include "rag/embedding/onnx_embedder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "ort/ort_error.hpp"
#include "rag/model_fixtures.hpp"
#include "testing/ok.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;

using testing::FIXTURES;
using testing::TOKENIZER;

// Row length 8 and ids no pad id can be confused with.
constexpr OnnxModelSettings EMBEDDER_SETTINGS{
    .max_len = 8, .pad_id = 7, .bos_id = 1, .eos_id = 2, .dim = 8, .batch = 16};

OnnxEmbedder embedder(const std::string& model, OnnxModelSettings settings = EMBEDDER_SETTINGS) {
    return ok(OnnxEmbedder::create(FIXTURES / model, TOKENIZER, settings));
}

std::vector<std::int64_t> ids(std::string_view text, std::size_t max_len = SIZE_MAX) {
    return ok(ok(SentencePieceTokenizer::from_file(TOKENIZER)).encode_ids(text, max_len));
}

// The masked row scaled to unit length, as the echo model and the embedder give it.
std::vector<float> unit_row(std::vector<std::int64_t> row) {
    std::vector<float> vector(row.begin(), row.end());
    vector.resize(EMBEDDER_SETTINGS.max_len, 0.0F);
    float sum = 0.0F;
    for (const float v : vector)
        sum += v * v;
    for (float& v : vector)
        v /= std::sqrt(sum);
    return vector;
}

float norm(const std::vector<float>& vector) {
    float sum = 0.0F;
    for (const float v : vector)
        sum += v * v;
    return std::sqrt(sum);
}

using OnnxEmbedderTest = log::testing::LogCaptureTest;

TEST_F(OnnxEmbedderTest, FramesEveryCallAsFixedRowsWithPaddingRowsAfterTheTexts) {
    const OnnxEmbedder model = embedder("rag_echo.onnx");
    const std::vector<std::string_view> texts = {"今日の会議", "",
                                                 "The meeting discussed the budget."};
    const TokenRows rows = ok(model.encode_texts(texts));
    ASSERT_EQ(rows.rows(), 16U);
    ASSERT_EQ(rows.length(), 8U);

    std::vector<std::int64_t> first = {1};
    for (const std::int64_t id : ids(texts[0]))
        first.push_back(id);
    first.push_back(2);
    first.resize(8, 7);
    EXPECT_EQ(std::vector(rows.row_ids(0).begin(), rows.row_ids(0).end()), first);
    // A text longer than max_len - 2 tokens keeps its first six, then the end id.
    const std::vector<std::int64_t> long_ids = ids(texts[2], 6);
    ASSERT_EQ(long_ids.size(), 6U);
    std::vector<std::int64_t> last = {1};
    last.insert(last.end(), long_ids.begin(), long_ids.end());
    last.push_back(2);
    EXPECT_EQ(std::vector(rows.row_ids(2).begin(), rows.row_ids(2).end()), last);
    EXPECT_EQ(std::vector(rows.row_mask(2).begin(), rows.row_mask(2).end()),
              std::vector<std::int64_t>(8, 1));
    // The empty text and the 13 padding rows: begin, end, padding; mask 1, 1, then 0.
    const std::vector<std::int64_t> empty_ids = {1, 2, 7, 7, 7, 7, 7, 7};
    const std::vector<std::int64_t> empty_mask = {1, 1, 0, 0, 0, 0, 0, 0};
    for (const std::size_t row : {1U, 3U, 9U, 15U}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(std::vector(rows.row_ids(row).begin(), rows.row_ids(row).end()), empty_ids);
        EXPECT_EQ(std::vector(rows.row_mask(row).begin(), rows.row_mask(row).end()), empty_mask);
    }
}

TEST_F(OnnxEmbedderTest, EmbedsEachTextByItsOwnRowAcrossCallsAndScalesItToUnitLength) {
    OnnxEmbedder model = embedder("rag_echo.onnx");
    std::vector<std::string> texts;
    for (int i = 0; i < 17; ++i)
        texts.push_back(std::string(static_cast<std::size_t>(i % 5), 'a') + "会議");
    const std::vector<std::string_view> views(texts.begin(), texts.end());

    const auto vectors = ok(model.embed(views));
    ASSERT_EQ(vectors.size(), 17U);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::int64_t> row = {1};
        for (const std::int64_t id : ids(texts[i], 6))
            row.push_back(id);
        row.push_back(2);
        const std::vector<float> expected = unit_row(row);
        ASSERT_EQ(vectors[i].size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j)
            EXPECT_FLOAT_EQ(vectors[i][j], expected[j]);
        EXPECT_NEAR(norm(vectors[i]), 1.0F, 1e-6F);
    }
    const auto events = this->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().message, "OnnxEmbedder::embed: starting batch processing");
    EXPECT_EQ(events.back().message, "OnnxEmbedder::embed: batch processing completed");
    EXPECT_EQ(sink->events().front().fields[0].second, "17");
}

TEST_F(OnnxEmbedderTest, EmbedsNothingForNoTextsWithoutLogging) {
    OnnxEmbedder model = embedder("rag_echo.onnx");
    EXPECT_TRUE(ok(model.embed({})).empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(OnnxEmbedderTest, KeepsAZeroRowAsItIs) {
    // Begin and end id 0: the empty text's masked row is all zeros.
    OnnxModelSettings settings = EMBEDDER_SETTINGS;
    settings.bos_id = 0;
    settings.eos_id = 0;
    OnnxEmbedder model = embedder("rag_echo.onnx", settings);
    const std::vector<std::string_view> texts = {"", "会議"};
    const auto vectors = ok(model.embed(texts));
    ASSERT_EQ(vectors.size(), 2U);
    EXPECT_EQ(vectors[0], std::vector<float>(8, 0.0F));
    EXPECT_NEAR(norm(vectors[1]), 1.0F, 1e-6F);
}

TEST_F(OnnxEmbedderTest, GivesTheModelsRowWidthWhateverDimSays) {
    OnnxModelSettings settings = EMBEDDER_SETTINGS;
    settings.dim = 256;
    settings.batch = 0;
    OnnxEmbedder model = embedder("rag_projection.onnx", settings);
    EXPECT_EQ(model.dim(), 256U);
    // Batch 0 counts as 1: every call is one row, and the projection model takes 16.
    EXPECT_EQ(model.preferred_batch(), 1U);
    settings.batch = 16;
    OnnxEmbedder sixteen = embedder("rag_projection.onnx", settings);
    const std::vector<std::string_view> texts = {"会議", "budget"};
    const auto vectors = ok(sixteen.embed(texts));
    ASSERT_EQ(vectors.size(), 2U);
    EXPECT_EQ(vectors[0].size(), 384U);
    EXPECT_NEAR(norm(vectors[1]), 1.0F, 1e-5F);
}

TEST_F(OnnxEmbedderTest, FailsOnAFirstOutputThatIsNotFloatsAndOnAModelItCannotLoad) {
    OnnxEmbedder model = embedder("rag_int64_output.onnx");
    const std::vector<std::string_view> texts = {"会議"};
    const auto vectors = model.embed(texts);
    ASSERT_FALSE(vectors.has_value());
    EXPECT_TRUE(vectors.error().error().is<ort::OrtError>());

    const auto missing =
        OnnxEmbedder::create(FIXTURES / "missing.onnx", TOKENIZER, EMBEDDER_SETTINGS);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().error().is<ort::OrtError>());

    const std::string not_a_model = "not a model";
    const auto bad =
        OnnxEmbedder::create_from_memory(std::as_bytes(std::span(not_a_model)),
                                         std::as_bytes(std::span(not_a_model)), EMBEDDER_SETTINGS);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().error().to_string().rfind("failed to decode Protobuf message", 0), 0U);
}

}  // namespace
}  // namespace razuvod::rag
