/*
 * Checks against a tiny model fixture that turning tokens back into bytes reproduces the tokenized
 * text exactly, and that control tokens yield no bytes. The model is loaded once for the suite and
 * shared by its tests.
 */
#include "llm/provider/llama_cpp/token_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "llama/model.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

class TokenBytesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_model_params params = llama_model_default_params();
        params.n_gpu_layers = 0;
        model_ = llama_model_load_from_file(RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf", params);
        // A missing or unreadable fixture stops here with a fatal failure.
        ASSERT_NE(model_, nullptr);
    }
    static void TearDownTestSuite() { llama_model_free(model_); }

    static inline llama_model* model_ = nullptr;
};

TEST_F(TokenBytesTest, PiecesSpellTheTextAndSequenceMarksGiveNothing) {
    // Contains UTF-8 characters of two, three and four bytes.
    const std::string text = "hello world, caf\xC3\xA9 \xE6\xBC\xA2\xF0\x9F\x98\x80";
    std::string spelled;
    const std::vector<llama_token> tokens = tokenize_text(model_, text, false).value();
    for (const llama_token token : tokens) {
        // One token may hold just part of a character, so the comparison is made on the joined
        // bytes.
        spelled += token_to_bytes_resizing(model_, token).value();
    }
    // The vocabulary's tokenizer puts a space before the text; bytes without a token of their
    // own are spelled with byte tokens.
    EXPECT_EQ(spelled, " " + text);
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    EXPECT_TRUE(std::ranges::any_of(tokens, [&](llama_token token) {
        return (llama_vocab_get_attr(vocab, token) & LLAMA_TOKEN_ATTR_BYTE) != 0;
    }));

    // A vocabulary may lack a newline token, in which case this check is skipped.
    if (llama_vocab_nl(vocab) != LLAMA_TOKEN_NULL) {
        EXPECT_EQ(token_to_bytes_resizing(model_, llama_vocab_nl(vocab)).value(), "\n");
    }
    const llama_token eos = llama_vocab_eos(vocab);
    ASSERT_NE(eos, LLAMA_TOKEN_NULL);
    // The expectation follows the token's own attribute: empty bytes if it is marked control, some
    // bytes otherwise.
    const bool control = (llama_vocab_get_attr(vocab, eos) & LLAMA_TOKEN_ATTR_CONTROL) != 0;
    EXPECT_EQ(token_to_bytes_resizing(model_, eos).value().empty(), control);
}

}  // namespace
}  // namespace razuvod::engine::llm
