/*
 * Checks the two places where the thinking state of a generation is settled. At the start, the
 * tokenized prompt is searched to see whether it leaves a thinking field open. During generation,
 * parsed markers switch that state and each text item is sent through a channel with the token
 * counts and, if it is thinking, the id of its reasoning block. The prompt tests share one model,
 * loaded for its vocabulary alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "llm/provider/llama_cpp/parsed_field_items.hpp"
#include "llm/provider/llama_cpp/thinking_state.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "runtime/error_adapters.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using Kind = PromptFieldKind;

ParsedFieldItem text(std::string t, bool thinking) {
    return {ParsedFieldItem::Text{std::move(t), thinking}};
}
ParsedFieldItem marker(Kind kind, bool open) {
    return {ParsedFieldItem::Marker{kind, open}};
}

TEST(HandleParsedFieldItemsTest, SendsTextWithTheReasoningBlockOfThinkingPieces) {
    rt::Channel<GenerationItem> channel(GENERATION_CHANNEL_CAPACITY);
    bool thinking = false;
    // The state and the id are passed by reference and outlive a call, because one thinking block
    // may be spread over many calls.
    std::string reasoning_id = "first-block";
    const GenerationCounts counts{
        .n_prompt_tokens = 7, .n_decoded = 3, .n_ctx = 512, .n_cached_tokens = 2};
    const std::vector<ParsedFieldItem> items = {marker(Kind::Thinking, true),
                                                text("plan", true),
                                                text("", true),
                                                marker(Kind::Thinking, false),
                                                marker(Kind::Assistant, true),
                                                text("answer", false)};
    // The call reports that thinking occurred among the items, even though the state has returned
    // to false by the end.
    EXPECT_EQ(handle_parsed_field_items(items, channel.sender, thinking, reasoning_id, counts),
              true);
    EXPECT_FALSE(thinking);
    // The id is replaced by a fresh one of 36 characters, the length of a UUID in text form, so a
    // later thinking block cannot be mistaken for this one.
    EXPECT_EQ(reasoning_id.size(), 36U);
    EXPECT_NE(reasoning_id, "first-block");

    const auto first = channel.receiver.try_recv().value().value();
    // The text keeps the id that was passed in, so the opening marker must not replace it. The
    // numbers 2, 7, 3 and 512 are the counts given above.
    EXPECT_EQ(std::get<LLMGeneration>(first.value),
              (LLMGeneration{2, "plan", "first-block", true, 1, 7, 3, 512}));
    const auto second = channel.receiver.try_recv().value().value();
    EXPECT_EQ(std::get<LLMGeneration>(second.value),
              (LLMGeneration{2, "answer", std::nullopt, false, 1, 7, 3, 512}));
    // Six items gave two messages: markers change the state without being sent, and the empty text
    // is dropped.
    EXPECT_FALSE(channel.receiver.try_recv().has_value());

    // Answer text alone reports no thinking.
    const std::vector<ParsedFieldItem> answer = {text("more", false)};
    EXPECT_EQ(handle_parsed_field_items(answer, channel.sender, thinking, reasoning_id, counts),
              false);
}

TEST(HandleParsedFieldItemsTest, AGoneReceiverCancelsTheGeneration) {
    // The channel dies with the lambda and takes its receiver along, leaving a sender with nobody
    // at the other end. The explicit move is needed because a member of a local object is not
    // moved automatically on return.
    rt::Sender<GenerationItem> sender = [] {
        rt::Channel<GenerationItem> channel(GENERATION_CHANNEL_CAPACITY);
        return std::move(channel.sender);
    }();
    bool thinking = false;
    std::string reasoning_id = "id";
    const std::vector<ParsedFieldItem> items = {text("lost", false)};
    const auto result = handle_parsed_field_items(items, sender, thinking, reasoning_id, {});
    ASSERT_FALSE(result.has_value());
    const auto* top = downcast<EngineError>(result.error().error());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->kind(), EngineError::Kind::LLMGenerationCanceled);
}

// Loads the model once for the whole suite and frees it after the last test. Loading returns null
// on failure, which SetUp turns into a failed test before the body could use the pointer.
class ThinkingStateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        llama_model_params params = llama_model_default_params();
        // Tokenizing needs no weights, so they are not loaded.
        params.vocab_only = true;
        model_.reset(
            llama_model_load_from_file(RAZUVOD_FIXTURES_DIR "/llama_tiny_markers.gguf", params));
    }
    static void TearDownTestSuite() { model_.reset(); }
    void SetUp() override { ASSERT_NE(model_, nullptr) << "the marker test model did not load"; }

    static TokenizedPrompt tokens(std::string_view text) {
        return {TokenizedPrompt::Text{tokenize_text(model_.get(), text, true).value(), 0}};
    }

    static inline std::unique_ptr<llama_model, void (*)(llama_model*)> model_{nullptr,
                                                                              llama_model_free};
};

TEST_F(ThinkingStateTest, MarkersAreSingleSpecialTokens) {
    for (const std::string_view m :
         {"<|im_start|>", "<|im_end|>", "<think>", "</think>", "<tool_call>", "</tool_call>"}) {
        // Each marker must be one token in this vocabulary; the searches for markers below would
        // prove little if the model split them into ordinary pieces.
        EXPECT_EQ(tokenize_text(model_.get(), m, false).value().size(), 1U) << m;
    }
    const llama_vocab* vocab = llama_model_get_vocab(model_.get());
    const auto end = tokenize_text(model_.get(), "<|im_end|>", false).value();
    EXPECT_TRUE(llama_vocab_is_eog(vocab, end[0]));
}

TEST_F(ThinkingStateTest, TheLastThinkingMarkerOfThePromptDecides) {
    struct Case {
        const char* name;
        LlamaCppParameter family;
        std::vector<TokenizedPrompt> prompt;
        bool thinking;
    };
    // The last marker wins across all elements of the prompt, not within each one: an open marker
    // followed by an image stays open, and one followed by a text element with </think> is closed.
    // Without any marker, or in a family that has no fields, the answer is false even if <think>
    // is there as text.
    std::vector<Case> cases;
    cases.push_back({"open", Qwen3_1_7B, {}, true});
    cases.back().prompt.push_back(tokens("<|im_start|>assistant\n<think>\n"));
    cases.push_back({"closed", Qwen3_1_7B, {}, false});
    cases.back().prompt.push_back(tokens("<|im_start|>assistant\n<think>\n\n</think>\n\n"));
    cases.push_back({"an image after the open marker", Qwen3_1_7B, {}, true});
    cases.back().prompt.push_back(tokens("<think>\n"));
    cases.back().prompt.push_back(TokenizedPrompt{TokenizedPrompt::Image{}});
    cases.push_back({"the later element counts", Qwen3_1_7B, {}, false});
    cases.back().prompt.push_back(tokens("<think>"));
    cases.back().prompt.push_back(tokens("x</think>y"));
    cases.push_back({"no marker", Qwen3_1_7B, {}, false});
    cases.back().prompt.push_back(tokens("<|im_start|>assistant\n"));
    cases.push_back({"a family without fields", Llama3_2Instruct, {}, false});
    cases.back().prompt.push_back(tokens("<think>\n"));
    for (const Case& c : cases) {
        EXPECT_EQ(is_thinking_current_state(c.family, c.prompt, model_.get()), c.thinking)
            << c.name;
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
