/*
 * Runs the llama.cpp provider on a tiny model file, from loading and choosing a context size
 * through tokenizing to prefilling. Prompt parts become TokenizedPrompt entries, and
 * prefill_prompt feeds the new tokens of those entries to a context batch by batch. The loaded
 * model is shared by the tests of a suite, while the prefill tests each get their own context and
 * batch. Dropped images show up as log warnings rather than errors, so the tests count captured
 * messages.
 */
#include "llm/provider/llama_cpp/llama_impl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "llama/llama_cpp_error.hpp"
#include "llm/provider/llama_cpp/prefill.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "log/testing/log_capture.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using log::testing::LogCaptureTest;

// Compared for equality with the whole logged message, so it has to match word for word.
constexpr std::string_view NON_MULTIMODAL =
    "Received image input for non-multimodal model, ignoring image data";

// llama_batch_free releases the arrays the batch points to but not the struct itself, which comes
// from new. It must run first because it reads the pointers out of the struct.
struct BatchFree {
    void operator()(llama_batch* batch) const {
        llama_batch_free(*batch);
        delete batch;
    }
};

// Fixing both cache types keeps the family's own default out of the results, so a test's family
// choice matters for its context limit and other lookups.
LlamaCppConfig tiny_config(LlamaCppParameter family) {
    LlamaCppConfig config;
    config.model_path = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
    config.parameter = family;
    config.kv_cache_type_k = KvCacheType::F16;
    config.kv_cache_type_v = KvCacheType::F16;
    return config;
}

// Loads the model once per suite and shares it through a static member, so tests must leave impl_
// as they found it. PrefillTest inherits the same setup and loads its own copy for its suite.
class LlamaCppImplTest : public LogCaptureTest {
  protected:
    static void SetUpTestSuite() {
        // The llama.cpp log callback is process-wide. It is replaced before loading so that the
        // library's own output is discarded.
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        LlamaCppConfig config = tiny_config(Qwen3_4BInstruct2507);
        // No such file exists, and creation must still succeed: value() would fail here otherwise.
        config.mmproj_path = RAZUVOD_FIXTURES_DIR "/missing-mmproj.gguf";
        impl_ = LlamaCppImpl::create(std::move(config)).value();
    }
    // Frees the model when the suite ends instead of leaving it to static destruction at process
    // exit.
    static void TearDownTestSuite() { impl_.reset(); }

    std::size_t count_messages(std::string_view message) const {
        const auto all = events();
        return static_cast<std::size_t>(std::ranges::count_if(
            all, [&](const auto& event) { return event.message == message; }));
    }

    static inline std::unique_ptr<LlamaCppImpl> impl_;
};

TEST_F(LlamaCppImplTest, StartsWithTheLargestContextThatFits) {
    // The family table allows 262144 tokens, yet 32768 is chosen, so the family's limit is only an
    // upper bound.
    EXPECT_EQ(impl_->optimal_parameters(),
              (OptimalParameters{32768, 1024, 512, GGML_TYPE_F16, GGML_TYPE_F16}));
    EXPECT_EQ(impl_->n_ctx(), 32768U);
    // The projector object exists even though its file is missing; only its context is null.
    EXPECT_EQ(impl_->projector()->context, nullptr);
}

TEST_F(LlamaCppImplTest, MissingProjectorWarnsAtStartAndDropsImages) {
    LlamaCppConfig config = tiny_config(LLMJp3Instruct);
    config.mmproj_path = RAZUVOD_FIXTURES_DIR "/missing-mmproj.gguf";
    const auto impl = LlamaCppImpl::create(config).value();
    EXPECT_EQ(count_messages("mmproj file specified but not found: missing-mmproj.gguf"), 1U);
    // 4096 is the single candidate size of LLMJp3Instruct.
    EXPECT_EQ(impl->n_ctx(), 4096U);

    // The projector cannot be loaded when an image must be tokenized.
    const PromptParts parts = {LlamaCppInferencePart::image({1, 2, 3})};
    const auto tokenized =
        tokenize_inference_parts(parts, *impl->projector(), impl->model().get(), config);
    // The three bytes are no real image either, so the exact text matters: it shows that loading
    // the projector failed, not reading the image.
    EXPECT_EQ(tokenized.error().error().to_string(),
              "multimodal projector failed to load the projector file (code 0)");

    // Without a projector file images are dropped with a warning.
    config.mmproj_path.reset();
    // The projector object is the same as before. Clearing the path in the config alone turns the
    // error into a dropped image.
    const auto dropped =
        tokenize_inference_parts(parts, *impl->projector(), impl->model().get(), config);
    EXPECT_TRUE(dropped.value().empty());
    EXPECT_EQ(count_messages(NON_MULTIMODAL), 1U);

    // A cached image to feed again: its bytes are taken, and it gets no tokens.
    std::vector<TokenizedPrompt> cached;
    // Both numbers stored with the image are non-zero, so the zero token count checked below
    // cannot be a leftover.
    cached.push_back({TokenizedPrompt::Image{std::vector<std::uint8_t>{1, 2, 3}, 5, nullptr, 9}});
    ASSERT_TRUE(prepare_prompts_for_chat(cached, *impl->projector(), impl->model().get(), config));
    const auto& image = std::get<TokenizedPrompt::Image>(cached[0].value);
    EXPECT_FALSE(image.raw);
    EXPECT_EQ(image.n_tokens, 0U);
    // The count is cumulative: one warning from the dropped image above and one from this call.
    EXPECT_EQ(count_messages(NON_MULTIMODAL), 2U);
}

TEST_F(LlamaCppImplTest, TokenLengths) {
    const std::size_t abc = impl_->get_token_length("abc").value();
    const std::vector<llama_token> tokens =
        tokenize_text(impl_->model().get(), "abc", true).value();
    // The reported length includes the begin-of-sequence token, because tokenize_text was asked to
    // add it.
    EXPECT_EQ(abc, tokens.size());
    EXPECT_EQ(tokens.front(), llama_vocab_bos(llama_model_get_vocab(impl_->model().get())));
    // The explicit length of 4 keeps the embedded zero byte; a plain literal would end after "a".
    // The zero byte is dropped before tokenizing, which leaves "abc".
    EXPECT_EQ(impl_->get_token_length(std::string("a\0bc", 4)).value(), abc);

    const std::vector<Message> messages = {
        Message{Message::User{{UserContent{UserContent::Text{"abc"}}}}}};
    // The total includes the chat text wrapped around the message, so it moves when the family's
    // prompt format changes.
    EXPECT_EQ(impl_->token_length_with_message(messages, "", false).value(), 53U);
}

TEST_F(LlamaCppImplTest, TokenizesPartsWithBeginOfSequenceFirstOnly) {
    const PromptParts parts = {
        LlamaCppInferencePart::marker("hello"),
        LlamaCppInferencePart::marker(""),
        LlamaCppInferencePart::content(std::string("wor\0ld", 6)),
    };
    const LlamaCppConfig config = impl_->config();
    const llama_model* model = impl_->model().get();
    const auto compare =
        tokenize_inference_parts(parts, *impl_->projector(), model, config).value();
    ASSERT_EQ(compare.size(), 2U);  // the empty marker yields nothing
    const auto& first = std::get<TokenizedPrompt::Text>(compare[0].value);
    const auto& second = std::get<TokenizedPrompt::Text>(compare[1].value);
    // Only the first part asks for a begin-of-sequence token; one in the middle would split the
    // prompt into two sequences.
    EXPECT_EQ(first.tokens, tokenize_text(model, "hello", true).value());
    EXPECT_EQ(second.tokens, tokenize_text(model, "world", false).value());
    EXPECT_EQ(first.n_new, 0U);
    EXPECT_EQ(second.n_new, 0U);

    const auto chat =
        tokenize_inference_parts_for_chat(parts, *impl_->projector(), model, config).value();
    ASSERT_EQ(chat.size(), 2U);
    // The chat variant marks the tokens as still to be fed, while the plain variant above leaves
    // n_new at 0. Prefilling relies on this number.
    EXPECT_EQ(std::get<TokenizedPrompt::Text>(chat[1].value).n_new, second.tokens.size());
}

class PrefillTest : public LlamaCppImplTest {
  protected:
    void SetUp() override {
        LlamaCppImplTest::SetUp();
        // 2048 positions leave room for the longest prompt here, 1300 tokens.
        llama_context_params params =
            create_ctx_params(GGML_TYPE_F16, GGML_TYPE_F16, 2048, 512, 512, false);
        params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
        context_ = llama::new_context(impl_->model().get(), params).value();
        // The capacity of 512 must not be smaller than the batch size given to prefill_prompt
        // below, or filling the batch would write past its arrays.
        batch_.reset(new llama_batch(llama_batch_init(512, 0, 1)));
    }

    // Builds count tokens with ids 100, 101 and so on, of which the last n_new are not yet in the
    // cache.
    static TokenizedPrompt text(std::size_t count, std::size_t n_new) {
        std::vector<llama_token> tokens(count);
        std::iota(tokens.begin(), tokens.end(), 100);
        return {TokenizedPrompt::Text{std::move(tokens), n_new}};
    }

    // Decodes for real and records each batch: its size, first position and logit requests.
    Result<llama_pos> prefill(std::span<const TokenizedPrompt> prompt, llama_pos n_past) {
        return prefill_prompt(context_.get(), *batch_, 512, 512, n_past, prompt,
                              *impl_->projector(), [&](llama_context* context, llama_batch& batch) {
                                  // Recording happens inside the callback because the same batch
                                  // is refilled for each step and is empty once prefilling ends.
                                  sizes.push_back(batch.n_tokens);
                                  first_positions.push_back(batch.pos[0]);
                                  for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
                                      if (batch.logits[i] != 0) {
                                          logits_at.push_back(batch.pos[i]);
                                      }
                                  }
                                  return decode_batch(context, batch);
                              });
    }

    // Refers to the model in impl_. It is destroyed with the test object, before TearDownTestSuite
    // frees that model.
    llama::Context context_;
    std::unique_ptr<llama_batch, BatchFree> batch_;
    // These lists grow with each prefill call and are not cleared, so a test that compares them
    // should prefill once.
    std::vector<std::int32_t> sizes;
    std::vector<llama_pos> first_positions;
    std::vector<llama_pos> logits_at;
};

TEST_F(PrefillTest, FeedsNewTokensInBatchesOfNBatch) {
    std::vector<TokenizedPrompt> prompt;
    prompt.push_back(text(1300, 1300));
    EXPECT_EQ(prefill(prompt, 0).value(), 1300);
    // 1300 tokens split into 512 + 512 + 276.
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{512, 512, 276}));
    EXPECT_EQ(first_positions, (std::vector<llama_pos>{0, 512, 1024}));
    // Only the last token, at position 1299, asks for logits, as that is where the next token is
    // sampled.
    EXPECT_EQ(logits_at, (std::vector<llama_pos>{1299}));
    EXPECT_EQ(batch_->n_tokens, 0);
}

TEST_F(PrefillTest, FeedsOnlyWhatTheCacheLacksAndSkipsImagesWithoutChunks) {
    std::vector<TokenizedPrompt> prompt;
    prompt.push_back(text(5, 0));
    prompt.push_back({TokenizedPrompt::Image{std::nullopt, 7, nullptr, 3}});
    prompt.push_back(text(4, 1));
    // The first text is fully cached, and the image is skipped without moving the position. Of the
    // last text only its final token is new, so it goes in at position 5 and the result is 6.
    EXPECT_EQ(prefill(prompt, 5).value(), 6);
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(first_positions, (std::vector<llama_pos>{5}));
    EXPECT_EQ(logits_at, (std::vector<llama_pos>{5}));
    EXPECT_EQ(count_messages("Image tokens without chunks, skipping prefilling for this image"),
              1U);
}

TEST_F(PrefillTest, DecodeFailureKeepsLlamaCppsCode) {
    std::vector<TokenizedPrompt> prompt;
    prompt.push_back({TokenizedPrompt::Text{{1000000000}, 1}});  // not in the vocabulary
    const auto result = prefill(prompt, 0);
    ASSERT_FALSE(result);
    const auto* error = downcast<llama::LlamaCppError>(result.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), llama::LlamaCppError::Kind::Decode);
    // llama_decode returns -1 for an invalid input batch, and the error carries that code
    // unchanged.
    EXPECT_EQ(error->code(), -1);
}

}  // namespace
}  // namespace razuvod::engine::llm
