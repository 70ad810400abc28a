// llama.cpp on a tiny random-weight GGUF model with a real SentencePiece vocabulary:
// loading, tokenization round trips, and greedy decoding over the logits.

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models_support.hpp"

namespace razuvod::test {
namespace {

// The buffer has room for one token per byte plus two. A negative count signals failure; it is
// reported, and an empty list is returned instead of resizing to a negative size.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
    std::vector<llama_token> tokens(text.size() + 2);
    const int n = llama_tokenize(vocab, text.data(), int(text.size()), tokens.data(),
                                 int(tokens.size()), /*add_special=*/true,
                                 /*parse_special=*/false);
    EXPECT_GE(n, 0) << "llama_tokenize failed on \"" << text << '"';
    tokens.resize(std::max(n, 0));
    return tokens;
}

// The text is not null-terminated, so the string is built from the returned length. A piece that
// does not fit gives a negative count and becomes an empty string.
std::string piece(const llama_vocab* vocab, llama_token token) {
    char buf[64];
    const int n = llama_token_to_piece(vocab, token, buf, sizeof buf, 0, /*special=*/false);
    EXPECT_GE(n, 0) << "token " << token;
    return std::string(buf, std::max(n, 0));
}

// Loads the model afresh for each test. The vocabulary pointer belongs to the model and is valid
// only as long as model_ is.
class LlamaTiny : public ::testing::Test {
  protected:
    void SetUp() override {
        model_ = load_llama(LLAMA_MODEL);
        ASSERT_NE(model_, nullptr) << "llama.cpp could not load " << LLAMA_MODEL;
        vocab_ = llama_model_get_vocab(model_.get());
    }

    LlamaModel model_;
    const llama_vocab* vocab_ = nullptr;
};

TEST_F(LlamaTiny, TokenizesWithTheSentencePieceVocabulary) {
    // Ids of this vocabulary: 1 = <s>, 15043 = "▁Hello", 3186 = "▁world".
    EXPECT_EQ(llama_vocab_n_tokens(vocab_), 32000);
    EXPECT_THAT(tokenize(vocab_, "Hello world"), ::testing::ElementsAre(1, 15043, 3186));
}

TEST_F(LlamaTiny, PiecesReproduceTheTokenizedText) {
    // In the last text, characters missing from the vocabulary fall back to byte tokens.
    const std::string texts[] = {
        "The quick brown fox jumps over the lazy dog.",
        "naïve café, 25 °C",
        "会議の議事録 🦙",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::vector<llama_token> tokens = tokenize(vocab_, text);
        ASSERT_GE(tokens.size(), 2u);
        ASSERT_EQ(tokens.front(), llama_vocab_bos(vocab_));

        std::string joined;
        // Starts at 1 to skip the BOS token. Byte tokens each give one byte of a character, so
        // only the joined string can be compared as text.
        for (size_t i = 1; i < tokens.size(); ++i) {
            joined += piece(vocab_, tokens[i]);
        }

        // The vocabulary marks a word start with a space, the first word included.
        EXPECT_EQ(joined, " " + text);
    }
}

// Checks that the greedy sampler picks the same token as a direct search for the largest logit,
// over four steps.
TEST_F(LlamaTiny, DecodesGreedilyFromTheLogits) {
    llama_context_params params = llama_context_default_params();
    // Ample room: the 3 prompt tokens and 3 of the sampled ones are decoded, 6 positions in all.
    params.n_ctx = 64;
    params.n_batch = 64;
    params.n_threads = 2;
    params.n_threads_batch = 2;
    const LlamaContext ctx(llama_init_from_model(model_.get(), params));
    ASSERT_NE(ctx, nullptr);
    const LlamaSampler greedy(llama_sampler_init_greedy());
    const int n_vocab = llama_vocab_n_tokens(vocab_);

    std::vector<llama_token> batch = tokenize(vocab_, "Hello world");
    for (int step = 0; step < 4; ++step) {
        ASSERT_EQ(llama_decode(ctx.get(), llama_batch_get_one(batch.data(), int(batch.size()))), 0)
            << "step " << step;
        // Index -1 selects the last output, the scores for the token that follows the batch.
        const float* logits = llama_get_logits_ith(ctx.get(), -1);
        ASSERT_NE(logits, nullptr);
        // Logits are indexed by token id, so the offset of the maximum is the token itself.
        const llama_token best = llama_token(std::max_element(logits, logits + n_vocab) - logits);

        const llama_token next = llama_sampler_sample(greedy.get(), ctx.get(), -1);

        EXPECT_EQ(next, best) << "step " << step;
        // Only the new token is sent next, as the context already remembers the earlier ones.
        batch = {next};
    }
}

}  // namespace
}  // namespace razuvod::test
