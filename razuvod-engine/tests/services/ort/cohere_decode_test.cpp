/*
 * Drives the token-by-token decoding loop with a fake decoder, then checks separately how token
 * ids become text. The fake returns fixed logits and records the tokens and offset of each call,
 * so a test can check both what the loop chose and what it fed back. Each step's choice becomes
 * the next step's input, and the loop ends at end-of-text, at the step limit, on empty logits or
 * on an error. The expected probabilities are worked out from the same logits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "services/ort/cohere/cohere_decode.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;

// ids: 0 eot, 1 no-speech, 2 "▁hi", 3 "x", 4 "<|en|>"
const std::vector<std::string> TOKENS{"<|endoftext|>", "<|nospeech|>", "\xE2\x96\x81hi", "x",
                                      "<|en|>"};
// Three tokens long, so the first generated token is fed back at offset 3.
const std::vector<std::int64_t> PROMPT{4, 4, 4};

// A decoder that returns the same logits at every step and records what it was fed.
struct ScriptedDecoder {
    // One score per entry of TOKENS, in the same order; an empty vector stands for a decoder
    // without output.
    std::vector<float> logits;
    std::vector<std::pair<std::vector<std::int64_t>, std::int64_t>> fed{};

    CohereDecoderStep step() {
        // The callback holds a pointer to this object, so the decoder must outlive the step. The
        // tokens are copied because a span does not own them.
        return [this](std::span<const std::int64_t> tokens,
                      std::int64_t offset) -> Result<std::vector<float>> {
            fed.emplace_back(std::vector<std::int64_t>(tokens.begin(), tokens.end()), offset);
            return logits;
        };
    }
};

// The two ids after the prompt are end-of-text (0) and no-speech (1), matching the first two
// entries of TOKENS.
CohereDecodeRequest greedy(float temperature = 0.0f) {
    return CohereDecodeRequest{PROMPT, 0, 1, temperature};
}

TEST(CohereDecode, EndOfTextWaitsForEightTokens) {
    // End-of-text scores highest from the start, yet "▁hi" with 3.0 is chosen until eight tokens
    // exist, because end-of-text is masked before that.
    ScriptedDecoder decoder{{5.0f, 0.0f, 3.0f, 1.0f, 0.0f}};
    const auto result = decode_with_steps(decoder.step(), greedy(), TOKENS);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->generated_tokens, 8u);
    EXPECT_TRUE(result->reached_eot);
    EXPECT_EQ(result->text, "hi hi hi hi hi hi hi hi");
    // The prompt first at offset 0, then one token at a time.
    ASSERT_EQ(decoder.fed.size(), 9u);
    // Nine calls give eight tokens: the prompt yields the first, each fed token yields the next,
    // and feeding the eighth yields end-of-text.
    EXPECT_EQ(decoder.fed[0].first, PROMPT);
    EXPECT_EQ(decoder.fed[0].second, 0);
    EXPECT_THAT(decoder.fed[1].first, ElementsAre(2));
    EXPECT_EQ(decoder.fed[1].second, 3);
    EXPECT_EQ(decoder.fed[2].second, 4);
    // The no-speech probability of the first step.
    const float total = std::log(std::exp(5.0f) + std::exp(3.0f) + std::exp(1.0f) + 2.0f);
    ASSERT_TRUE(result->no_speech_prob.has_value());
    // Taken over all five logits, before end-of-text is masked: 1 / 173.2, or about 0.0058.
    EXPECT_NEAR(*result->no_speech_prob, std::exp(0.0f - total), 1e-6f);
    // Log-probabilities with end-of-text masked.
    const float masked = std::log(std::exp(3.0f) + std::exp(1.0f) + 2.0f);
    // About 3 - 3.211 = -0.211 for each of the eight tokens. The final end-of-text step is left
    // out of the average; its own value of about -0.155 would shift the result.
    EXPECT_NEAR(result->avg_logprob, 3.0f - masked, 1e-5f);
}

TEST(CohereDecode, StopsAtTheStepLimit) {
    // With end-of-text at -5.0 it loses even once it is allowed, so the step limit is what ends
    // the loop.
    ScriptedDecoder decoder{{-5.0f, 0.0f, 3.0f, 1.0f, 0.0f}};
    const auto result = decode_with_steps(decoder.step(), greedy(), TOKENS);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->generated_tokens, COHERE_MAX_STEPS);
    EXPECT_FALSE(result->reached_eot);
}

TEST(CohereDecode, EqualMaximaChooseTheLaterIndex) {
    // Ids 2 and 3 tie at 2.0. Choosing the later one gives "x", which has no word marker, so the
    // tokens join without spaces.
    ScriptedDecoder decoder{{-9.0f, -9.0f, 2.0f, 2.0f, -9.0f}};
    const auto result = decode_with_steps(decoder.step(), greedy(), TOKENS);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text,
              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
              "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
              "xxxxxxxxxxxxxxxxxxxxxx");
}

TEST(CohereDecode, EmptyLogitsGenerateNothing) {
    ScriptedDecoder decoder{{}};
    const auto result = decode_with_steps(decoder.step(), greedy(), TOKENS);
    ASSERT_TRUE(result.has_value());
    // Without logits there is nothing to choose or average, so the call succeeds with no tokens,
    // no no-speech value and an average of minus infinity.
    EXPECT_EQ(result->generated_tokens, 0u);
    EXPECT_EQ(result->text, "");
    EXPECT_FALSE(result->reached_eot);
    EXPECT_FALSE(result->no_speech_prob.has_value());
    EXPECT_EQ(result->avg_logprob, -std::numeric_limits<float>::infinity());
}

TEST(CohereDecode, SamplingFollowsTheDraw) {
    // At temperature 1 the tempered probabilities of ids 2 and 3 are 0.5 each and the others
    // 0; a draw of 0 picks id 2 (never a token of probability 0), the largest draw id 3.
    const std::vector<float> logits{-1000.0f, -1000.0f, 0.0f, 0.0f, -1000.0f};
    for (const auto& [draw, text] :
         {std::pair<std::uint32_t, std::string>{0u, "hi hi hi hi hi hi hi hi"},
          {0xFFFFFFFFu, std::string(COHERE_MAX_STEPS, 'x')}}) {
        ScriptedDecoder decoder{logits};
        const auto result =
            decode_with_steps(decoder.step(), greedy(1.0f), TOKENS, [draw] { return draw; });
        ASSERT_TRUE(result.has_value());
        if (draw == 0u) {
            // End-of-text has probability 0 here, so the text runs on past eight words; only its
            // first 23 characters (8 × 2 letters and 7 spaces) are compared.
            EXPECT_EQ(result->text.substr(0, 23), text);
        } else {
            EXPECT_EQ(result->text, text);
        }
        EXPECT_NEAR(result->avg_logprob, std::log(0.5f), 1e-4f);
    }
}

TEST(CohereDecode, DecoderFailureEndsTheCall) {
    const CohereDecoderStep failing = [](std::span<const std::int64_t>,
                                         std::int64_t) -> Result<std::vector<float>> {
        // The very first step fails, so the error must reach the caller instead of an empty
        // result.
        return fail(EngineError::transcription("Missing logits"));
    };
    const auto result = decode_with_steps(failing, greedy(), TOKENS);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::Transcription));
}

TEST(CohereTokenText, BytesSpecialsAndMarkers) {
    // The "a" after the marker is a separate literal because "\x81a" would be read as one longer
    // hex escape.
    const std::vector<std::string> table{"<0xE3>",
                                         "<0x81>",
                                         "<0x82>",
                                         "\xE2\x96\x81"
                                         "a",
                                         "<|pnc|>",
                                         "<0xzz>",
                                         "",
                                         "  b  "};
    struct Case {
        std::vector<std::int64_t> ids;
        std::string text;
    };
    // Ids 0, 1 and 2 are the three bytes of "あ" and are joined before decoding. When they are
    // split, the unfinished E3 81 becomes one replacement character and the stray 82 another.
    // "<0xzz>" is not valid hex and stays as text, ids outside the table (-1 and 99) are skipped,
    // and runs of spaces shrink to one with the ends trimmed.
    for (const Case& c : {
             Case{{0, 1, 2, 3}, "\xE3\x81\x82 a"},
             // A special token between byte tokens flushes the partial sequence.
             Case{{0, 1, 4, 2}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
             Case{{5}, "<0xzz>"},
             Case{{-1, 6, 99, 7, 3}, "b a"},
             Case{{}, ""},
         }) {
        EXPECT_EQ(cohere_tokens_to_text(c.ids, table), c.text);
    }
}

}  // namespace
}  // namespace razuvod::engine
