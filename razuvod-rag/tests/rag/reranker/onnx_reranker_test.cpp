/*
 * Runs the ONNX reranker over fixture models whose scores can be worked out from token ids, so the
 * tests compute the expected values and order themselves. Query and passage text are fitted to a
 * length budget, framed by encode_pairs into rows of ids with a mask, sent to the model in calls
 * of up to 16 rows, and come back as scores by which rerank sorts the hits in descending order.
 * Creating a reranker also logs its inputs, which is why the fixture captures log events. The
 * tests for fixed and open input shapes differ in how many rows are sent, while the scores have to
 * agree.
 */
#include "rag/reranker/onnx_reranker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "rag/built_in/built_in_models.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/model_fixtures.hpp"
#include "testing/ok.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;
using Pair = std::pair<std::string_view, std::string_view>;

using testing::FIXTURES;
using testing::TOKENIZER;

// The start, end and padding ids are three different values, so an expected row shows which part
// of the frame each id belongs to, and 24 ids are few enough to write a row out.
constexpr OnnxModelSettings RERANKER_SETTINGS{
    .max_len = 24, .pad_id = 7, .bos_id = 1, .eos_id = 2, .dim = 256, .batch = 16};

// A model_seq below max_len shortens the rows: 512 with a model_seq of 16 gives rows of 16.
// Without one, as here by default, rows are max_len ids long.
OnnxReranker reranker(const std::string& model, OnnxModelSettings settings = RERANKER_SETTINGS,
                      std::optional<std::size_t> model_seq = std::nullopt) {
    return ok(OnnxReranker::create(FIXTURES / model, TOKENIZER, settings, model_seq));
}

// std::span has no operator==, so a row is copied into a vector before EXPECT_EQ compares it.
std::vector<std::int64_t> as_vector(std::span<const std::int64_t> values) {
    return {values.begin(), values.end()};
}

// The chunk id carries the position of the text, so a hit can be recognised after sorting even
// when texts repeat. The score of -1 is a starting value that a rerank has to replace.
std::vector<Hit> hits_of(const std::vector<std::string>& texts) {
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        hits.push_back(
            {.chunk_id = "doc::char:" + std::to_string(i), .text = texts[i], .score = -1.0F});
    }
    return hits;
}

std::vector<std::string> chunk_ids(const std::vector<Hit>& hits) {
    std::vector<std::string> ids;
    for (const Hit& hit : hits)
        ids.push_back(hit.chunk_id);
    return ids;
}

using OnnxRerankerTest = log::testing::LogCaptureTest;

TEST(FitPairToBudgetTest, CutsTheLongerSideFromItsEndAndTheQueryOnEqualLengths) {
    // For 300 and 300 in 508 there are 92 ids too many, and shortening whichever side is longer
    // ends at 254 each. For 10 and 600 the passage alone gives up 102 and keeps 498. A budget of 0
    // empties both sides, and 2 and 3 in 10 stay whole.
    const struct {
        std::size_t query, passage, budget, query_kept, passage_kept;
    } cases[] = {
        {10, 600, 508, 10, 498},   {300, 300, 508, 254, 254}, {600, 10, 508, 498, 10},
        {255, 254, 508, 254, 254}, {3, 4, 0, 0, 0},           {2, 3, 10, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.query << "/" << c.passage << " in " << c.budget);
        std::vector<std::int64_t> query(c.query), passage(c.passage);
        // Consecutive values make the last element tell which end was cut: a passage of 600 cut to
        // 498 from its end finishes with 1497, whereas a cut from the front would still finish
        // with 1599.
        std::iota(query.begin(), query.end(), 0);
        std::iota(passage.begin(), passage.end(), 1000);
        fit_pair_to_budget(query, passage, c.budget);
        ASSERT_EQ(query.size(), c.query_kept);
        ASSERT_EQ(passage.size(), c.passage_kept);
        // The first tokens stay.
        EXPECT_TRUE(query.empty() || query.back() == static_cast<std::int64_t>(c.query_kept) - 1);
        // The emptiness test has to come first, because back() on an empty vector is undefined and
        // the budget of 0 leaves both vectors empty.
        EXPECT_TRUE(passage.empty() ||
                    passage.back() == 1000 + static_cast<std::int64_t>(c.passage_kept) - 1);
    }
}

TEST_F(OnnxRerankerTest, FramesPairsWithPaddingPairsUpToTheBatch) {
    const OnnxReranker model = reranker("rag_scores.onnx");
    const auto tokenizer = ok(SentencePieceTokenizer::from_file(TOKENIZER));
    // Five pairs in a batch of 16 leave rows 5 to 15 to be filled with padding pairs.
    const std::vector<Pair> pairs(5, Pair{"会議", "予算"});
    const TokenRows rows = ok(model.encode_pairs(pairs));
    ASSERT_EQ(rows.rows(), 16U);
    ASSERT_EQ(rows.length(), 24U);

    // The expected frame is the start id, the query, two end ids, the passage and one closing end
    // id.
    std::vector<std::int64_t> first = {1};
    for (const auto id : ok(tokenizer.encode_ids("会議", SIZE_MAX)))
        first.push_back(id);
    first.insert(first.end(), {2, 2});
    for (const auto id : ok(tokenizer.encode_ids("予算", SIZE_MAX)))
        first.push_back(id);
    first.push_back(2);
    // Taken before the resize appends padding, so it counts both texts and the four framing ids,
    // which is the number of ones the mask must have.
    const std::size_t used = first.size();
    first.resize(24, 7);
    // Row 4 holds the last real pair, right before the padding rows begin.
    EXPECT_EQ(as_vector(rows.row_ids(4)), first);
    EXPECT_EQ(std::count(rows.row_mask(4).begin(), rows.row_mask(4).end(), 1),
              static_cast<std::ptrdiff_t>(used));

    // A padding pair is an empty query with an empty passage. It keeps its four framing ids, so
    // its mask has four ones followed by twenty zeros rather than being all zero.
    std::vector<std::int64_t> padding = {1, 2, 2, 2};
    padding.resize(24, 7);
    std::vector<std::int64_t> padding_mask = {1, 1, 1, 1};
    padding_mask.resize(24, 0);
    for (std::size_t row = 5; row < 16; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(as_vector(rows.row_ids(row)), padding);
        EXPECT_EQ(as_vector(rows.row_mask(row)), padding_mask);
    }
}

TEST_F(OnnxRerankerTest, KeepsEveryRowsClosingEndIdWhenTheModelsRowsAreShorter) {
    OnnxModelSettings settings = RERANKER_SETTINGS;
    settings.max_len = 512;
    // The pair has to be fitted to 16 ids, not to 512: the frame takes four and leaves twelve for
    // the texts. Fitting to 512 and then cutting the row to 16 would lose the closing end id.
    const OnnxReranker model = reranker("rag_scores.onnx", settings, 16);
    const std::string longer = "The meeting discussed the budget. Tanaka will send the minutes";
    // The three pairs are too long on both sides, in the passage alone and in the query alone.
    const std::vector<Pair> pairs = {{longer, longer}, {"会議", longer}, {longer, ""}};
    const TokenRows rows = ok(model.encode_pairs(pairs));
    ASSERT_EQ(rows.length(), 16U);
    // The loop stops at the real pairs, since the padding rows after them have four ones in the
    // mask, not 16.
    for (std::size_t row = 0; row < pairs.size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(std::count(rows.row_mask(row).begin(), rows.row_mask(row).end(), 1), 16);
        EXPECT_EQ(rows.row_ids(row).back(), 2);
    }
}

TEST_F(OnnxRerankerTest, ScoresByTheOnlyValueOrTheLastOfEachRowAndSortsDescending) {
    const std::vector<std::string> texts = {"会議", "The meeting discussed the budget.", "予算",
                                            "Tanaka will send the minutes", "未知の漢字鬱蒼"};
    // One set of expected scores serves all three models, so the score taken from a row must not
    // depend on the shape of the output.
    for (const std::string model_file :
         {"rag_scores.onnx", "rag_scores_1.onnx", "rag_scores_2.onnx"}) {
        SCOPED_TRACE(model_file);
        OnnxReranker model = reranker(model_file);
        const std::vector<Hit> hits = hits_of(texts);
        // The models score a row by the sum of its ids.
        std::vector<Pair> pairs;
        for (const Hit& hit : hits)
            pairs.emplace_back("議事録", hit.text);
        const TokenRows rows = ok(model.encode_pairs(pairs));
        std::vector<std::pair<float, std::string>> expected;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            std::int64_t sum = 0;
            for (std::size_t j = 0; j < rows.length(); ++j) {
                // Multiplying by the mask leaves padding out of the sum. For a row of two empty
                // texts the result is 1 + 2 + 2 + 2 = 7, while counting its twenty padding ids of
                // 7 would give 147.
                sum += rows.row_ids(i)[j] * rows.row_mask(i)[j];
            }
            // A float holds integers exactly up to 2^24, so sums below that can be compared with
            // EXPECT_EQ without a tolerance.
            expected.emplace_back(static_cast<float>(sum), hits[i].chunk_id);
        }
        // Comparing by the score alone and sorting stably keeps equal sums in input order;
        // comparing whole pairs would order ties by chunk id instead.
        std::ranges::stable_sort(expected, std::greater<>(), &std::pair<float, std::string>::first);

        const std::vector<Hit> reranked = ok(model.rerank("議事録", hits));
        ASSERT_EQ(reranked.size(), hits.size());
        for (std::size_t i = 0; i < reranked.size(); ++i) {
            EXPECT_EQ(reranked[i].chunk_id, expected[i].second);
            EXPECT_EQ(reranked[i].score, expected[i].first);
        }
    }
}

TEST_F(OnnxRerankerTest, AppliesTheLogisticFunctionWhenAsked) {
    OnnxModelSettings settings = RERANKER_SETTINGS;
    // An empty query with an empty text now gives the row -9, 2, 2, 2 with the sum -3, whose
    // logistic value is about 0.047. With a start id of 1 the sum would be 7.
    settings.bos_id = -9;  // rows of negative and positive sums
    OnnxReranker model = reranker("rag_scores.onnx", settings);
    const std::vector<Hit> hits = hits_of({"", "a", "会議", "The meeting discussed the budget."});
    const std::vector<Hit> raw = ok(model.rerank("", hits));
    // The same model is switched between the calls, so the raw scores must be taken first to serve
    // as the reference.
    model.set_use_sigmoid(true);
    const std::vector<Hit> squashed = ok(model.rerank("", hits));
    ASSERT_EQ(squashed.size(), raw.size());
    for (const Hit& hit : squashed) {
        SCOPED_TRACE(hit.chunk_id);
        // Hits are matched by id instead of position. Raw scores from about 17 upwards round to
        // exactly 1.0F, so different raw scores can tie once squashed; this is also why the upper
        // bound below includes 1.
        const auto unsquashed = std::ranges::find(raw, hit.chunk_id, &Hit::chunk_id);
        ASSERT_NE(unsquashed, raw.end());
        EXPECT_FLOAT_EQ(hit.score, 1.0F / (1.0F + std::exp(-unsquashed->score)));
        EXPECT_GE(hit.score, 0.0F);
        EXPECT_LE(hit.score, 1.0F);
    }
    EXPECT_TRUE(std::ranges::is_sorted(squashed, std::greater<>(), &Hit::score));
    // The last raw hit has the lowest score, so this confirms that a negative input to the
    // logistic function really occurred.
    EXPECT_LT(raw.back().score, 0.0F);
}

TEST_F(OnnxRerankerTest, KeepsTheOrderOfEqualScoresAndEveryHitAcrossCalls) {
    OnnxReranker model = reranker("rag_scores_2.onnx");
    std::vector<std::string> texts(20, "予算");
    // With calls of 16 rows, position 17 falls into the second call, so the best hit has to
    // overtake hits scored in the first.
    texts[17] = "The meeting discussed the budget.";
    const std::vector<Hit> hits = hits_of(texts);
    const std::vector<Hit> reranked = ok(model.rerank("会議", hits));
    ASSERT_EQ(reranked.size(), 20U);
    std::vector<std::string> expected = chunk_ids(hits);
    // The rotation turns 0, 1, ..., 16, 17, 18, 19 into 17, 0, 1, ..., 16, 18, 19: one hit moves
    // to the front and the tied ones keep their order.
    std::rotate(expected.begin(), expected.begin() + 17, expected.begin() + 18);
    EXPECT_EQ(chunk_ids(reranked), expected);
    // These are hits 0 and 19, which were scored in different calls and still have to get the same
    // score for the same text.
    EXPECT_EQ(reranked[1].score, reranked[19].score);
}

TEST_F(OnnxRerankerTest, ReturnsNoHitsForNoneWithoutRunningOrLogging) {
    // A run of this model would fail.
    OnnxReranker model = reranker("rag_scores_short.onnx");
    // Creating the model already logs events, so they are counted here and the empty rerank must
    // add none.
    const std::size_t construction_events = events().size();
    EXPECT_TRUE(ok(model.rerank("会議", {})).empty());
    EXPECT_EQ(events().size(), construction_events);
}

TEST_F(OnnxRerankerTest, FailsOnAnOutputWithFewerRowsThanSentAndOnFloatsItCannotRead) {
    OnnxReranker short_model = reranker("rag_scores_short.onnx");
    // Two hits would fit into the eight rows this model returns, yet the count is checked against
    // the 16 rows sent, padding pairs included.
    const std::vector<Hit> hits = hits_of({"会議", "予算"});
    const auto reranked = short_model.rerank("会議", hits);
    ASSERT_FALSE(reranked.has_value());
    EXPECT_EQ(reranked.error().error().to_string(),
              "The reranking model's output has 8 rows for the 16 rows sent (shape [8, 2])");

    // The helper unwraps the result of create, so this model must load without error and fail when
    // rerank reads its output.
    OnnxReranker int_model = reranker("rag_int64_output.onnx");
    EXPECT_FALSE(int_model.rerank("会議", hits).has_value());
}

TEST_F(OnnxRerankerTest, SendsAnOpenShapedModelTheRealPairsOnlyAndScoresThemAsTheFixedForm) {
    OnnxReranker dynamic = reranker("rag_dynamic_reranker.onnx", BUILT_IN_RERANKER_SETTINGS,
                                    BUILT_IN_RERANKER_MODEL_SEQ);
    OnnxReranker fixed = reranker("rag_fixed_reranker.onnx", BUILT_IN_RERANKER_SETTINGS,
                                  BUILT_IN_RERANKER_MODEL_SEQ);
    std::string long_text;
    // size() counts UTF-8 bytes, not characters; 3000 of them give more tokens than a row can
    // take.
    while (long_text.size() < 3000)
        long_text +=
            "議事録は田中さんが作成して、全員に送ります。The meeting discussed the budget. ";
    std::vector<std::string> texts = {"予算", "", "The meeting discussed the budget.", long_text,
                                      "次回の会議は来週の月曜日に開かれます。"};

    const std::vector<Pair> short_pairs = {{"会議", texts[0]}, {"会議", texts[2]}};
    const TokenRows rows = ok(dynamic.encode_pairs(short_pairs));
    EXPECT_EQ(rows.rows(), 2U);
    // The row length equals the larger number of ones in the two masks, so the longer pair has no
    // padding at all.
    EXPECT_EQ(rows.length(), static_cast<std::size_t>(std::max(
                                 std::count(rows.row_mask(0).begin(), rows.row_mask(0).end(), 1),
                                 std::count(rows.row_mask(1).begin(), rows.row_mask(1).end(), 1))));
    // A long passage is fitted as for the fixed form: no row passes model_seq.
    const std::vector<Pair> long_pairs = {{"会議", long_text}};
    EXPECT_EQ(ok(dynamic.encode_pairs(long_pairs)).length(), BUILT_IN_RERANKER_MODEL_SEQ);
    EXPECT_EQ(ok(fixed.encode_pairs(short_pairs)).rows(), 16U);

    // 20 hits make a call of 16 and one of 4.
    for (std::size_t i = 0; texts.size() < 20; ++i)
        texts.push_back(texts[i % 5]);
    // Repeated texts get different chunk ids from their positions, so each hit of one model has
    // exactly one counterpart in the other.
    const std::vector<Hit> hits = hits_of(texts);
    const std::vector<Hit> from_dynamic = ok(dynamic.rerank("予算の会議", hits));
    const std::vector<Hit> from_fixed = ok(fixed.rerank("予算の会議", hits));
    ASSERT_EQ(from_dynamic.size(), hits.size());
    for (const Hit& hit : from_fixed) {
        SCOPED_TRACE(hit.chunk_id);
        const auto same = std::ranges::find(from_dynamic, hit.chunk_id, &Hit::chunk_id);
        ASSERT_NE(same, from_dynamic.end());
        // The two models get rows with different amounts of padding, so the scores are compared
        // within a tolerance and by id, not by position.
        EXPECT_NEAR(same->score, hit.score, 1e-5F);
    }
}

TEST_F(OnnxRerankerTest, LogsEachInputOfTheLoadedModel) {
    // Creation alone must log the inputs, so the returned reranker is dropped at once.
    reranker("rag_scores.onnx");
    std::vector<std::string> inputs;
    for (const auto& event : sink->events()) {
        if (event.message == "OnnxReranker::new: session input metadata") {
            inputs.push_back(event.fields.at(0).second);
        }
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"input_ids", "attention_mask"}));
}

}  // namespace
}  // namespace razuvod::rag
