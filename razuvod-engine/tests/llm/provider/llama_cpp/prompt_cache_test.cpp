/*
 * Checks how much of an earlier prompt can be kept in llama.cpp's key/value cache and how much of
 * the next one must be fed again. The tests climb in three layers: CommonCountTest compares token
 * lists with a record and needs no model, TransitionTest cuts a real cache to a given length, and
 * PreparePromptTest runs both steps followed by the prefill. In that last layer each served
 * request leaves its record and chat id behind, and the next request is judged against them. The
 * model is loaded once per suite, while each test gets a new, empty context.
 */
#include "llm/provider/llama_cpp/prompt_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>

#include "llm/provider/llama_cpp/llama_impl.hpp"
#include "llm/provider/llama_cpp/prefill.hpp"
#include "log/testing/log_capture.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using log::testing::LogCaptureTest;
using Tokens = std::vector<llama_token>;

// The second field, n_new, starts at 0, so a non-zero count read back later was written by the
// code under test.
TokenizedPrompt text(Tokens tokens) {
    return {TokenizedPrompt::Text{std::move(tokens), 0}};
}

PromptCacheType cached(Tokens tokens) {
    return {PromptCacheType::Tokens{std::move(tokens)}};
}

// Works for text-only prompts: std::get throws std::bad_variant_access when an element is an
// image.
std::vector<std::size_t> n_new_of(const std::vector<TokenizedPrompt>& prompt) {
    std::vector<std::size_t> result;
    for (const TokenizedPrompt& element : prompt) {
        result.push_back(std::get<TokenizedPrompt::Text>(element.value).n_new);
    }
    return result;
}

// One row of the table below. n_common counts over the whole prompt, while n_new has one entry per
// prompt element and gives the tokens of that element still to be fed.
struct CountCase {
    std::string name;
    std::vector<Tokens> prompt;
    PromptCacheRecord record;
    std::size_t n_common;
    std::vector<std::size_t> n_new;
};

class CommonCountTest : public LogCaptureTest {};

TEST_F(CommonCountTest, CountsTheCommonBeginningAcrossElements) {
    // Element borders do not matter, only the joined token streams do. In the second case 1 2 3 4
    // 5 9 meets 1 2 3 4 5 6 7 8: five tokens agree, so the first element has nothing new and the
    // second has one. In the case where matching stays off, 7 differs from 2, so 3 and 4 count as
    // new although the record holds them at the same place: everything cached after a difference
    // has to go.
    const std::vector<CountCase> cases = {
        {"empty record", {{1, 2, 3}}, {}, 0, {3}},
        {"shared system block, differing user turn",
         {{1, 2, 3}, {4, 5, 9}},
         {cached({1, 2, 3}), cached({4, 5, 6}), cached({7, 8})},
         5,
         {0, 1}},
        // The last token is fed again so that its logits start the generation.
        {"same prompt again", {{1, 2}, {3, 4}}, {cached({1, 2}), cached({3, 4})}, 3, {0, 1}},
        {"previous answer continues the stream across elements",
         {{1, 2, 3, 4, 5}},
         {cached({1, 2}), cached({}), cached({3}), cached({4, 9})},
         4,
         {1}},
        {"matching stays off after the first difference",
         {{1, 7}, {3, 4}},
         {cached({1, 2}), cached({3, 4})},
         1,
         {1, 2}},
        {"prompt longer than the record", {{1, 2, 3}}, {cached({1, 2})}, 2, {1}},
        {"record image stops matching",
         {{1, 2, 3}},
         {cached({1}), {PromptCacheType::Image{5, 1}}, cached({2, 3})},
         1,
         {2}},
        {"empty prompt element", {{1}, {}}, {cached({1})}, 1, {0, 0}},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TokenizedPrompt> prompt;
        for (const Tokens& tokens : c.prompt) {
            prompt.push_back(text(tokens));
        }
        // A default slot holds no projector, which is enough here because these prompts contain
        // text only.
        ProjectorSlot slot;
        CommonCountState state;
        // This call also writes n_new into the elements of prompt, so it has to run before
        // n_new_of reads them.
        EXPECT_EQ(state.calc_common_token_length(prompt, c.record, slot), c.n_common);
        EXPECT_EQ(n_new_of(prompt), c.n_new);
    }
}

// The image is passed over and matching goes on behind it: 1 2 and then 3 agree with the record, 9
// differs from 5, which gives 3. The image element itself stays in the prompt with its token count
// unchanged.
TEST_F(CommonCountTest, AnImageWithoutAProjectorIsIgnored) {
    std::vector<TokenizedPrompt> prompt;
    prompt.push_back(text({1, 2}));
    prompt.push_back({TokenizedPrompt::Image{std::nullopt, 4, nullptr, 7}});
    prompt.push_back(text({3}));
    prompt.push_back(text({9}));
    const PromptCacheRecord record = {cached({1, 2}), cached({3, 5})};
    ProjectorSlot slot;
    CommonCountState state;
    EXPECT_EQ(state.calc_common_token_length(prompt, record, slot), 3);
    EXPECT_EQ(std::get<TokenizedPrompt::Image>(prompt[1].value).n_tokens, 4);
    // Zero new tokens here shows that the image did not switch matching off for the text after it.
    EXPECT_EQ(std::get<TokenizedPrompt::Text>(prompt[2].value).n_new, 0);
    const auto logged = events();
    // An assertion rather than an expectation, because logged[0] on an empty list would be
    // undefined behaviour.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].message,
              "Received image input for non-multimodal model, ignoring image data");
}

// The record keeps one entry per prompt element in the same order. For an image it carries the
// token count and the id, which is what a later comparison has to go by.
TEST(PromptCacheRecordTest, DescribesEveryPromptElement) {
    std::vector<TokenizedPrompt> prompt;
    prompt.push_back(text({1, 2}));
    prompt.push_back({TokenizedPrompt::Image{std::nullopt, 4, nullptr, 7}});
    const PromptCacheRecord record = prompt_cache_record(prompt);
    ASSERT_EQ(record.size(), 2);
    EXPECT_EQ(std::get<PromptCacheType::Tokens>(record[0].value).tokens, (Tokens{1, 2}));
    const auto& image = std::get<PromptCacheType::Image>(record[1].value);
    EXPECT_EQ(image.n_tokens, 4);
    EXPECT_EQ(image.id, 7);
}

// Transitions against the real key/value cache of the tiny generated model.
class TransitionTest : public LogCaptureTest {
  protected:
    static void SetUpTestSuite() {
        // The llama.cpp log callback is global to the process; an empty one keeps its loading
        // output out of the test output.
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        config_.model_path = RAZUVOD_FIXTURES_DIR "/llama_tiny.gguf";
        config_.parameter = LlamaCppParameter::Qwen3_4BInstruct2507;
        // The same F16 cache types are given to each test's context in SetUp, so the configuration
        // and the real cache agree.
        config_.kv_cache_type_k = KvCacheType::F16;
        config_.kv_cache_type_v = KvCacheType::F16;
        auto impl = LlamaCppImpl::create(config_);
        // A failed assertion returns from this function and leaves impl_ null.
        ASSERT_TRUE(impl) << impl.error();
        impl_ = std::move(*impl);
    }
    // The contexts are members of the single tests and are gone by now, so the model is released
    // after everything that was created from it.
    static void TearDownTestSuite() { impl_.reset(); }

    void SetUp() override {
        // The override hides the base version, so the log capture has to be set up explicitly.
        LogCaptureTest::SetUp();
        // The 256 is the context size that the overflow test further down has to exceed. The 64s
        // match the batch size used for each prefill here.
        const llama_context_params params =
            create_ctx_params(GGML_TYPE_F16, GGML_TYPE_F16, 256, 64, 64, false);
        context_ = llama::new_context(impl_->model().get(), params).value();
    }

    // Fills the cache with `count` tokens from position 0.
    void fill(std::size_t count) {
        Tokens tokens(count);
        // The ids only need to be distinct, valid tokens, since the tests look at positions:
        // fill(10) puts ids 100 to 109 at positions 0 to 9.
        std::iota(tokens.begin(), tokens.end(), 100);
        std::vector<TokenizedPrompt> prompt;
        // Setting n_new to count marks the whole element as unfed; with 0 the prefill would have
        // nothing to decode.
        prompt.push_back({TokenizedPrompt::Text{tokens, count}});
        llama_batch batch = llama_batch_init(64, 0, 1);
        const auto fed =
            prefill_prompt(context_.get(), batch, 64, 64, 0, prompt, *impl_->projector());
        // Freed before the check, because a failed ASSERT_EQ returns at once and would leak the
        // batch.
        llama_batch_free(batch);
        // The prefill returns the next free position, which equals count when feeding started at
        // 0.
        ASSERT_EQ(fed.value(), static_cast<llama_pos>(count));
    }

    // What was logged at warn level or above; the prefill's traces are left out.
    std::vector<std::string> warnings() const {
        std::vector<std::string> messages;
        for (const auto& event : events()) {
            if (event.level == log::Level::Warn || event.level == log::Level::Error) {
                messages.push_back(event.message);
            }
        }
        return messages;
    }

    // Highest position held for sequence 0, or -1 when it is empty. The next free position is
    // therefore one more than this value.
    llama_pos pos_max() const {
        return llama_memory_seq_pos_max(llama_get_memory(context_.get()), 0);
    }

    Result<PromptCacheTransition> transition(std::size_t n_common) {
        return transition_prompt_cache(context_.get(), n_common, impl_->model().get());
    }

    // Static, so that the costly model load happens once per suite. The configuration is kept
    // because later calls need it again.
    static inline LlamaCppConfig config_;
    static inline std::unique_ptr<LlamaCppImpl> impl_;
    llama::Context context_;
};

// With nothing in common and nothing cached, the expected end of the prefix is -1, which is also
// what the cache reports. That counts as a match and so gives Reuse, not Reset.
TEST_F(TransitionTest, AnEmptyCacheIsReusedFromZero) {
    EXPECT_EQ(transition(0).value(), PromptCacheTransition::Reuse);
    EXPECT_EQ(pos_max(), -1);
}

// Ten tokens fill positions 0 to 9. Keeping six of them leaves 0 to 5, so the highest position
// drops to 5.
TEST_F(TransitionTest, KeepsTheCommonPositionsAndDropsTheRest) {
    fill(10);
    EXPECT_EQ(transition(6).value(), PromptCacheTransition::Reuse);
    EXPECT_EQ(pos_max(), 5);
    EXPECT_TRUE(warnings().empty());
}

// Four tokens end at position 3, but a common length of 6 needs position 5. The record and the
// cache disagree, so nothing is kept, and the warning names both positions.
TEST_F(TransitionTest, ACacheHoldingLessThanTheCountIsCleared) {
    fill(4);
    EXPECT_EQ(transition(6).value(), PromptCacheTransition::Reset);
    EXPECT_EQ(pos_max(), -1);
    EXPECT_EQ(warnings(),
              std::vector<std::string>{
                  "KV cache prefix ended at unexpected position (expected: 5, actual: 3), falling "
                  "back to full prompt prefill"});
}

// Positions are 32-bit. Cast without a check, 2 to the power of 33 would wrap to 0 and pass for a
// request to keep nothing, hence the expected error. The shift is done on size_t because int is
// too narrow for it.
TEST_F(TransitionTest, APositionBeyondThirtyTwoBitsIsAnError) {
    EXPECT_FALSE(transition(std::size_t{1} << 33));
    EXPECT_FALSE(KvCacheOperations::clear_suffix(context_.get(), std::size_t{1} << 33));
}

// The returned value is the position where feeding starts. A Reset returns 0, sets the count
// passed by reference to 0 and raises each n_new to the element's full size, here 3 and 1.
TEST_F(TransitionTest, ResetMarksEveryElementNew) {
    std::vector<TokenizedPrompt> prompt;
    prompt.push_back(text({1, 2, 3}));
    prompt.push_back(text({4}));
    std::size_t n_common = 3;
    EXPECT_EQ(apply_prompt_cache_transition(prompt, n_common, PromptCacheTransition::Reset,
                                            *impl_->projector(), impl_->model().get(), config_)
                  .value(),
              0);
    EXPECT_EQ(n_common, 0);
    EXPECT_EQ(n_new_of(prompt), (std::vector<std::size_t>{3, 1}));

    // Reuse leaves the count alone and returns it as the start position, so feeding goes on at
    // position 3.
    std::size_t kept = 3;
    EXPECT_EQ(apply_prompt_cache_transition(prompt, kept, PromptCacheTransition::Reuse,
                                            *impl_->projector(), impl_->model().get(), config_)
                  .value(),
              3);
    EXPECT_EQ(kept, 3);
}

// The path choice over requests fed for real into the tiny model's cache.
class PreparePromptTest : public TransitionTest {
  protected:
    static RequestPrompt request(std::vector<std::string> texts,
                                 std::optional<ChatId> chat_id = std::nullopt) {
        RequestPrompt built;
        for (std::string& text : texts) {
            built.parts.push_back(LlamaCppInferencePart::content(std::move(text)));
        }
        // Whether there is a history follows from the optional alone. Without an id a default
        // ChatId is stored, and has_chat_history tells readers to disregard it.
        built.has_chat_history = chat_id.has_value();
        built.chat_id = chat_id.value_or(ChatId{});
        return built;
    }

    // Prepares and feeds the prompt as the inference thread does, recording it.
    PreparedPrompt serve(const RequestPrompt& built, std::int32_t rope_type = 0,
                         const std::function<Result<RequestPrompt>()>& rebuild_whole = nullptr) {
        // The rope type comes from the caller and not from the model, so the tiny model can stand
        // in for models with other position schemes.
        const PromptCacheTarget target{context_.get(), impl_->model().get(), rope_type,
                                       *impl_->projector(), config_};
        // The order matters: preparing compares the request with the record of the previous one
        // and trims the cache, and only then may the prefill continue at n_past.
        PreparedPrompt prepared =
            prepare_prompt_cache(built, rebuild_whole, last_chat_id_, record_, target).value();
        llama_batch batch = llama_batch_init(64, 0, 1);
        const auto fed = prefill_prompt(context_.get(), batch, 64, 64, prepared.n_past,
                                        prepared.elements, *impl_->projector());
        llama_batch_free(batch);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(fed);
        // The record is replaced only after feeding, as prepare_prompt_cache needs the previous
        // one. Skipping this would make the next request be compared with a prompt that is out of
        // date.
        record_ = prompt_cache_record(prepared.elements);
        last_chat_id_ = built.has_chat_history ? std::optional(built.chat_id) : std::nullopt;
        return prepared;
    }

    // Adds up the tokens each text element still had to feed. An image element would make std::get
    // throw.
    static std::size_t fed(const PreparedPrompt& prepared) {
        std::size_t count = 0;
        for (const TokenizedPrompt& element : prepared.elements) {
            count += std::get<TokenizedPrompt::Text>(element.value).n_new;
        }
        return count;
    }

    PromptCacheRecord record_;
    std::optional<ChatId> last_chat_id_;
};

// For a prompt of L tokens the second pass finds L - 1 in common, starts at position L - 1 and
// feeds just the last token, whose logits are needed for generation.
TEST_F(PreparePromptTest, TheSameRequestTwiceFeedsOneToken) {
    const RequestPrompt built = request({"system block", "hello there"});
    const PreparedPrompt first = serve(built);
    EXPECT_EQ(first.n_past, 0);
    const std::size_t length = count_prompt_tokens(first.elements);
    EXPECT_EQ(fed(first), length);

    const PreparedPrompt second = serve(built);
    EXPECT_EQ(second.n_common, length - 1);
    EXPECT_EQ(second.n_past, static_cast<llama_pos>(length - 1));
    EXPECT_EQ(fed(second), 1);
}

TEST_F(PreparePromptTest, ASharedSystemBlockIsReused) {
    const PreparedPrompt first = serve(request({"system block", "hello"}));
    const std::size_t system =
        std::get<TokenizedPrompt::Text>(first.elements[0].value).tokens.size();
    const PreparedPrompt second = serve(request({"system block", "zebra"}));
    // At least, not exactly: the two user texts may also share their first tokens after the system
    // block.
    EXPECT_GE(second.n_common, system);
    EXPECT_EQ(fed(second), count_prompt_tokens(second.elements) - second.n_common);
}

// With the same chat id the request carries only the new part. It is not compared with the record
// but placed behind everything already cached.
TEST_F(PreparePromptTest, ASameChatAppendsAfterTheCache) {
    const ChatId chat{1, 2, 3};
    serve(request({"system block", "hello"}, chat));
    const llama_pos end = pos_max() + 1;
    const PreparedPrompt next = serve(request({"more"}, chat));
    // Zero common tokens does not mean starting over here; n_past holds the end of the cache
    // instead.
    EXPECT_EQ(next.n_common, 0);
    EXPECT_EQ(next.n_past, end);
    EXPECT_EQ(fed(next), count_prompt_tokens(next.elements));
}

TEST_F(PreparePromptTest, ASameChatThatWouldOverflowIsRebuiltWhole) {
    const ChatId chat{7};
    const RequestPrompt whole = request({"system block", "hello"}, chat);
    serve(whole);
    std::string long_text;  // more tokens than the context of 256 holds after the cache
    for (int i = 0; i < 300; ++i) {
        long_text += std::to_string(i) + ", ";
    }
    bool rebuilt = false;
    // The callback is asked for the full conversation when appending does not fit. Its first two
    // texts equal those already served, so the usual comparison still finds a common beginning.
    const PreparedPrompt next =
        serve(request({long_text}, chat), 0, [&]() -> Result<RequestPrompt> {
            rebuilt = true;
            return request({"system block", "hello", "again"}, chat);
        });
    EXPECT_TRUE(rebuilt);
    EXPECT_GT(next.n_common, 0);
    // On this path the start position is the common length again, not the old end of the cache.
    EXPECT_EQ(next.n_past, static_cast<llama_pos>(next.n_common));
}

// With these two rope types an identical second request reuses nothing, whereas the same repeat
// above feeds a single token. The second round of the loop starts from the record and cache left
// by the first.
TEST_F(PreparePromptTest, InterleavedMultiAxisRopeFeedsEverything) {
    for (const std::int32_t rope_type : {ROPE_TYPE_MROPE, ROPE_TYPE_IMROPE}) {
        const RequestPrompt built = request({"system block", "hello"});
        serve(built, rope_type);
        const PreparedPrompt again = serve(built, rope_type);
        EXPECT_EQ(again.n_common, 0);
        EXPECT_EQ(again.n_past, 0);
        EXPECT_EQ(fed(again), count_prompt_tokens(again.elements));
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
