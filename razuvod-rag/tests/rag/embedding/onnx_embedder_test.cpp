/*
 * Checks the ONNX embedder on small fixture models by rebuilding the expected rows and vectors
 * with the same tokenizer file. Cases about framing call encode_texts and read ids and masks;
 * cases about results call embed, which frames the texts, runs the model and scales the output
 * rows to unit length. The echo model hands its masked input row back, so a mixed-up row, id or
 * mask shows directly in the vectors. The fixture base captures log events, which some cases read
 * after embed.
 */
#include "rag/embedding/onnx_embedder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "ort/ort_error.hpp"
#include "rag/built_in/built_in_models.hpp"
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

// Unwraps the result of create, so it suits only models that must load; a case that expects
// loading to fail calls create itself.
OnnxEmbedder embedder(const std::string& model, OnnxModelSettings settings = EMBEDDER_SETTINGS) {
    return ok(OnnxEmbedder::create(FIXTURES / model, TOKENIZER, settings));
}

// Gives the token ids without begin and end id, which callers put around them. The default max_len
// leaves the text uncut; callers pass 6 for the room a row of 8 has besides those two ids.
std::vector<std::int64_t> ids(std::string_view text, std::size_t max_len = SIZE_MAX) {
    return ok(ok(SentencePieceTokenizer::from_file(TOKENIZER)).encode_ids(text, max_len));
}

// The masked row scaled to unit length, as the echo model and the embedder give it.
std::vector<float> unit_row(std::vector<std::int64_t> row) {
    std::vector<float> vector(row.begin(), row.end());
    // Padding has mask 0, so it enters as 0 and not as the pad id 7. For {1, 2} the vector is 1, 2
    // and six zeros, the sum is 5, and the result begins 0.447, 0.894.
    vector.resize(EMBEDDER_SETTINGS.max_len, 0.0F);
    float sum = 0.0F;
    for (const float v : vector)
        sum += v * v;
    // The sum is complete before the first element changes. It must not be 0, or the division
    // gives NaN; a row with begin id 1 meets that.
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
    // This holds only while the first text has at most six tokens; with more, the resize would cut
    // off the end id instead of adding padding.
    first.resize(8, 7);
    EXPECT_EQ(std::vector(rows.row_ids(0).begin(), rows.row_ids(0).end()), first);
    // A text longer than max_len - 2 tokens keeps its first six, then the end id.
    const std::vector<std::int64_t> long_ids = ids(texts[2], 6);
    // Shows that the text really fills the row: 1 begin id, 6 tokens and 1 end id make 8, so no
    // padding is left and the mask is all ones.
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
    // Row 1 is the empty text; 3 and 15 are the first and last padding rows, and 9 lies between
    // them.
    for (const std::size_t row : {1U, 3U, 9U, 15U}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(std::vector(rows.row_ids(row).begin(), rows.row_ids(row).end()), empty_ids);
        EXPECT_EQ(std::vector(rows.row_mask(row).begin(), rows.row_mask(row).end()), empty_mask);
    }
}

TEST_F(OnnxEmbedderTest, EmbedsEachTextByItsOwnRowAcrossCallsAndScalesItToUnitLength) {
    OnnxEmbedder model = embedder("rag_echo.onnx");
    std::vector<std::string> texts;
    // One text more than the batch of 16, so embed needs a second call that holds a single text.
    // The number of leading letters runs 0 to 4 and repeats, so neighbouring texts differ and a
    // row shifted by one would show.
    for (int i = 0; i < 17; ++i)
        texts.push_back(std::string(static_cast<std::size_t>(i % 5), 'a') + "会議");
    // The views point into the strings of texts, which must not be changed or grow until embed has
    // returned.
    const std::vector<std::string_view> views(texts.begin(), texts.end());

    const auto vectors = ok(model.embed(views));
    ASSERT_EQ(vectors.size(), 17U);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::int64_t> row = {1};
        for (const std::int64_t id : ids(texts[i], 6))
            row.push_back(id);
        // No padding is added here, because unit_row fills the rest with zeros.
        row.push_back(2);
        const std::vector<float> expected = unit_row(row);
        ASSERT_EQ(vectors[i].size(), expected.size());
        for (std::size_t j = 0; j < expected.size(); ++j)
            EXPECT_FLOAT_EQ(vectors[i][j], expected[j]);
        EXPECT_NEAR(norm(vectors[i]), 1.0F, 1e-6F);
    }
    // The local name hides the fixture's method from its own initializer on, hence the explicit
    // this.
    const auto events = this->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().message, "OnnxEmbedder::embed: starting batch processing");
    EXPECT_EQ(events.back().message, "OnnxEmbedder::embed: batch processing completed");
    // The start event reports the number of texts, 17, and not the batch size of 16.
    EXPECT_EQ(sink->events().front().fields[0].second, "17");
}

TEST_F(OnnxEmbedderTest, EmbedsNothingForNoTextsWithoutLogging) {
    OnnxEmbedder model = embedder("rag_echo.onnx");
    // No texts is a success with an empty result, not an error, and neither the start nor the
    // completion message is written.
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
    // A row of length 0 cannot be scaled: 0 divided by 0 is NaN, which equals nothing, so this
    // exact comparison would fail if the division were done.
    EXPECT_EQ(vectors[0], std::vector<float>(8, 0.0F));
    EXPECT_NEAR(norm(vectors[1]), 1.0F, 1e-6F);
}

TEST_F(OnnxEmbedderTest, GivesTheModelsRowWidthWhateverDimSays) {
    OnnxModelSettings settings = EMBEDDER_SETTINGS;
    settings.dim = 256;
    settings.batch = 0;
    OnnxEmbedder model = embedder("rag_projection.onnx", settings);
    // dim() repeats the setting, while the vectors below have the 384 values the model puts out.
    // The setting is not checked against the output, so here dim() does not tell a caller the
    // vector length.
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
    // This model loads; the type of its output only makes embed fail, so the creation may be
    // unwrapped.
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
    // rfind with start 0 tries position 0 alone, so this asks for a message that begins with the
    // text, whatever follows.
    EXPECT_EQ(bad.error().error().to_string().rfind("failed to decode Protobuf message", 0), 0U);
}

TEST_F(OnnxEmbedderTest, SendsAnOpenShapedModelTheRealRowsPaddedToTheLongestOnly) {
    const struct {
        const char* model;
        std::size_t rows, length;
    } cases[] = {
        // Every input dimension open: three rows, as long as the longest.
        {"rag_dynamic_embedder.onnx", 3, 0},
        // Fixed shapes, or a fixed batch with an open length: the whole framing.
        {"rag_fixed_embedder.onnx", 16, 512},
        {"rag_echo_256.onnx", 16, 512},
    };
    const std::vector<std::string_view> texts = {"今日の会議", "",
                                                 "The meeting discussed the budget."};
    // The row length includes the begin and end id, hence the 2.
    const std::size_t longest = ids(texts[2]).size() + 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The embedder is a temporary that is gone before rows is read, so TokenRows must not
        // depend on it.
        const TokenRows rows =
            ok(embedder(c.model, BUILT_IN_EMBEDDER_SETTINGS).encode_texts(texts));
        EXPECT_EQ(rows.rows(), c.rows);
        EXPECT_EQ(rows.length(), c.length == 0 ? longest : c.length);
        // The empty text is its begin and end id, then padding.
        const auto empty = rows.row_ids(1).subspan(0, 3);
        // With the built-in settings the pad id is 3, unlike the 7 used above.
        EXPECT_EQ(std::vector(empty.begin(), empty.end()), std::vector<std::int64_t>({1, 2, 3}));
        EXPECT_EQ(std::count(rows.row_mask(1).begin(), rows.row_mask(1).end(), 1), 2);
        // The end id follows the last token directly, so it stands at the same index in a row of
        // 512 as in one cut to the longest text.
        EXPECT_EQ(rows.row_ids(2)[longest - 1], 2);
    }
    // A text over max_len - 2 tokens is still cut: the row never grows past max_len.
    OnnxModelSettings short_rows = BUILT_IN_EMBEDDER_SETTINGS;
    short_rows.max_len = 5;
    const TokenRows cut = ok(embedder("rag_dynamic_embedder.onnx", short_rows).encode_texts(texts));
    // Five places hold the begin id, three tokens and the end id. The cut drops tokens and never
    // the end id.
    EXPECT_EQ(cut.length(), 5U);
    EXPECT_EQ(cut.row_ids(2).back(), 2);
}

TEST_F(OnnxEmbedderTest, GivesATextTheSameVectorAloneInAFullBatchAmongLongTextsAndInBothForms) {
    OnnxEmbedder dynamic = embedder("rag_dynamic_embedder.onnx", BUILT_IN_EMBEDDER_SETTINGS);
    OnnxEmbedder fixed = embedder("rag_fixed_embedder.onnx", BUILT_IN_EMBEDDER_SETTINGS);
    const std::vector<std::string_view> queries = {"予算はどうなった？", "会議", ""};
    std::string long_text;
    // size() counts bytes, and the Japanese characters take three each, so 3000 is not a number of
    // characters.
    while (long_text.size() < 3000)
        long_text += "次回の会議は来週の月曜日に開かれます。The meeting discussed the budget. ";

    // Each query alone; then in a batch of 16 beside copies of the others; then between long
    // texts, which the model sees cut to max_len and whose padding the short rows then carry.
    std::vector<std::vector<float>> alone;
    for (const std::string_view query : queries) {
        const std::vector<std::string_view> one = {query};
        alone.push_back(ok(dynamic.embed(one)).at(0));
    }
    std::vector<std::string_view> full, mixed;
    // full repeats the three queries in turn, so full[q] is query q. mixed has queries at 0, 4, 8
    // and 12, namely 0, 1, 2 and again 0, and long texts elsewhere, so query q is at 4 * q.
    for (std::size_t i = 0; i < 16; ++i) {
        full.push_back(queries[i % queries.size()]);
        mixed.push_back(i % 4 == 0 ? queries[(i / 4) % queries.size()] : long_text);
    }
    const auto full_vectors = ok(dynamic.embed(full));
    const auto mixed_vectors = ok(dynamic.embed(mixed));
    // 17 texts make a full call and a call of one row.
    std::vector<std::string_view> seventeen = mixed;
    seventeen.push_back(queries[0]);
    const auto seventeen_vectors = ok(dynamic.embed(seventeen));
    const auto fixed_vectors = ok(fixed.embed(queries));

    // Other row counts and lengths can change the rounding inside the model, so values are
    // compared within 1e-5. A failed ASSERT_EQ leaves only this lambda; the test goes on with the
    // next comparison.
    const auto expect_near = [](const std::vector<float>& got, const std::vector<float>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t j = 0; j < want.size(); ++j)
            EXPECT_NEAR(got[j], want[j], 1e-5F) << j;
    };
    for (std::size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE(queries[q]);
        ASSERT_EQ(alone[q].size(), 256U);
        EXPECT_NEAR(norm(alone[q]), 1.0F, 1e-5F);
        expect_near(full_vectors[q], alone[q]);
        expect_near(mixed_vectors[4 * q], alone[q]);
        expect_near(fixed_vectors[q], alone[q]);
    }
    // Index 16 is the one text of the second call, which must match the query embedded alone.
    // Index 1 is a long text in the first call, which the added text must not affect.
    expect_near(seventeen_vectors[16], alone[0]);
    expect_near(seventeen_vectors[1], mixed_vectors[1]);
}

TEST_F(OnnxEmbedderTest, RefusesAFirstOutputOfAnotherRankNamingTheModel) {
    // One value per row: neither pooled vectors nor vectors per position.
    OnnxEmbedder model = embedder("rag_scores.onnx");
    const std::vector<std::string_view> texts = {"会議"};
    const auto vectors = model.embed(texts);
    ASSERT_FALSE(vectors.has_value());
    const std::string text = vectors.error().error().to_string();
    EXPECT_NE(text.find((FIXTURES / "rag_scores.onnx").string()), std::string::npos) << text;
    // The message gives the shape of the output: 16 values, one for each row of the full batch,
    // although only one text was sent.
    EXPECT_NE(text.find("[16]"), std::string::npos) << text;
}

}  // namespace
}  // namespace razuvod::rag
