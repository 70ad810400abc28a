/*
 * Runs the provider with small model files and watches its inference thread from outside, through
 * the streams it returns and the log it writes. A request passes a check in the caller, is queued,
 * served by the thread and read back as pieces followed by a finish reason or an error. The tests
 * cover limits, refusals, cancellation, shutdown, context creation and the reuse of the prompt
 * cache between requests. That cache and its record belong to the provider, so in the reuse tests
 * the order of requests matters.
 */
#include "llm/provider/llama_cpp/inference_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "llama/llama_cpp_error.hpp"
#include "llm/completion_error.hpp"
#include "llm/provider/llama_cpp/inference_request.hpp"
#include "llm/provider/llama_cpp/llama_impl.hpp"
#include "llm/provider/llama_cpp/prompt.hpp"
#include "llm/provider/llama_cpp/prompt_cache.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "log/testing/log_capture.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::llm {
namespace {

using enum LlamaCppParameter;
using log::testing::LogCaptureTest;

// A context small enough to fill with a prompt.
constexpr std::uint32_t SMALL_N_CTX = 256;

LlamaCppConfig tiny_config(LlamaCppParameter family, const char* file = "llama_tiny.gguf") {
    LlamaCppConfig config;
    config.model_path = std::string(RAZUVOD_FIXTURES_DIR) + "/" + file;
    config.parameter = family;
    config.kv_cache_type_k = KvCacheType::F16;
    config.kv_cache_type_v = KvCacheType::F16;
    return config;
}

// Has the shape of a context factory, so it can be handed to the provider. It overrides the length
// and leaves the other computed parameters as they are.
Result<llama::Context> small_context(llama_model* model, const llama_context_params& params) {
    llama_context_params small = params;
    small.n_ctx = SMALL_N_CTX;
    return llama::new_context(model, small);
}

Message user(std::string text) {
    return Message{Message::User{{UserContent{UserContent::Text{std::move(text)}}}}};
}

CompletionRequest request(std::string text, LLMParameters parameters = {}) {
    CompletionRequest made;
    made.parameter = std::move(parameters);
    made.messages.push_back(user(std::move(text)));
    return made;
}

LLMParameters limited(std::uint32_t max_new_tokens) {
    LLMParameters parameters;
    parameters.max_new_tokens = max_new_tokens;
    return parameters;
}

// A grammar that lets the model say "ok" and then only end.
LLMParameters says_ok() {
    LLMParameters parameters;
    parameters.grammar_gbnf = R"(root ::= "ok")";
    return parameters;
}

// The history is the same for each call, so two requests with one id look like turns of a single
// conversation.
CompletionRequest in_chat(ChatId id, std::string text, LLMParameters parameters) {
    CompletionRequest made = request(std::move(text), std::move(parameters));
    made.chat_history = ChatHistory{{user("earlier question")}, id};
    return made;
}

// Every item of one request, in order.
struct Served {
    std::vector<LLMGeneration> pieces;
    std::optional<CompletionFinishReason> finished;
    std::optional<ErrorStack> error;
};

// Reads until the stream returns an empty optional. An error does not stop the loop, so pieces
// sent before it are kept and anything after it would be noticed too. The stream is taken by value
// and destroyed on return.
Served drain(GenerationStream stream) {
    Served served;
    while (std::optional<GenerationItem> item = stream()) {
        if (!*item) {
            served.error = std::move(item->error());
        } else if (auto* piece = std::get_if<LLMGeneration>(&(*item)->value)) {
            served.pieces.push_back(std::move(*piece));
        } else {
            served.finished = std::get<LLMGenerationEvent::Finished>((*item)->value).reason;
        }
    }
    return served;
}

// Gives nothing for an error of another type, so a comparison with an expected kind fails cleanly
// instead of reading through a null pointer.
std::optional<EngineError::Kind> engine_kind(const ErrorStack& error) {
    const auto* engine = downcast<EngineError>(error.error());
    return engine ? std::optional(engine->kind()) : std::nullopt;
}

class InferenceThreadTest : public LogCaptureTest {
  protected:
    static void SetUpTestSuite() {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    }

    // A test can replace the factory to shrink the context or make its creation fail; by default
    // the real one is used.
    std::unique_ptr<LlamaCppImpl> start(LlamaCppConfig config,
                                        ContextFactory create = llama::new_context) {
        return LlamaCppImpl::create(std::move(config), std::move(create)).value();
    }

    // Forgets what was captured so far.
    void restart_capture() {
        // A new sink starts empty, which lets a loop count messages per case instead of over the
        // whole test.
        sink = std::make_shared<log::testing::RecordingSink>();
        log::set_sinks({sink});
    }

    Served serve(LlamaCppImpl& impl, CompletionRequest made) {
        return drain(impl.run_stream(std::move(made)).value());
    }

    std::size_t count_messages(std::string_view message) const {
        const auto all = events();
        return static_cast<std::size_t>(std::ranges::count_if(
            all, [&](const auto& event) { return event.message == message; }));
    }
    bool logged_error_containing(std::string_view text) const {
        const auto all = events();
        return std::ranges::any_of(all, [&](const auto& event) {
            return event.level == log::Level::Error &&
                   event.message.find(text) != std::string::npos;
        });
    }
};

TEST_F(InferenceThreadTest, StopsAtTheTokenLimitWithLength) {
    const auto impl = start(tiny_config(Qwen3_4BInstruct2507));
    const Served served = serve(*impl, request("Tell me a story.", limited(3)));
    EXPECT_FALSE(served.error);
    EXPECT_EQ(served.finished, CompletionFinishReason::Length);
    ASSERT_FALSE(served.pieces.empty());
    // The count reported with the last piece stays below the limit of 3.
    EXPECT_LE(served.pieces.back().n_decoded, 2U);
    EXPECT_EQ(served.pieces.front().n_ctx, impl->n_ctx());
    EXPECT_EQ(default_max_new_tokens(LLMJp3Instruct), 4096U);
    EXPECT_EQ(default_max_new_tokens(Qwen3_4BInstruct2507), 8192U);
    EXPECT_GT(impl->decode_tokens_per_second(), 0.0F);
}

// Finds the exact boundary by building and tokenizing prompts the way a request is built, instead
// of fixing a word count that would depend on the model's vocabulary. With 256 positions, a prompt
// of 256 tokens leaves no room for an answer and is refused, while 255 leave room for one token.
TEST_F(InferenceThreadTest, RefusesAPromptThatFillsTheContext) {
    const LlamaCppConfig config = tiny_config(Qwen3_4BInstruct2507);
    const auto impl = start(config, small_context);
    // The prompt of `words` repetitions of " a", in tokens.
    const auto prompt_tokens = [&](std::size_t words) {
        std::string text;
        for (std::size_t i = 0; i < words; ++i) {
            text += " a";
        }
        const RequestPrompt built =
            build_prompt_from_request(Qwen3_4BInstruct2507, request(text), std::nullopt).value();
        return std::pair(
            text, count_prompt_tokens(tokenize_inference_parts(built.parts, *impl->projector(),
                                                               impl->model().get(), config)
                                          .value()));
    };
    std::size_t words = 0;
    // Grows the text word by word until it reaches 255 tokens. The assertions below confirm that
    // it hit this number exactly and that one more word adds exactly one token; otherwise the two
    // requests would not sit on either side of the limit.
    while (prompt_tokens(words).second < SMALL_N_CTX - 1) {
        ++words;
    }
    const auto [fits, fits_tokens] = prompt_tokens(words);
    const auto [fills, fills_tokens] = prompt_tokens(words + 1);
    ASSERT_EQ(fits_tokens, SMALL_N_CTX - 1);
    ASSERT_EQ(fills_tokens, SMALL_N_CTX);

    const Served refused = serve(*impl, request(fills));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(engine_kind(*refused.error), EngineError::Kind::ContextTooSmall);
    EXPECT_TRUE(refused.pieces.empty());

    // One token fits: the context is full after it.
    const Served accepted = serve(*impl, request(fits));
    EXPECT_FALSE(accepted.error);
    EXPECT_EQ(accepted.finished, CompletionFinishReason::Length);
}

TEST_F(InferenceThreadTest, RefusesGrammarSettingsBeforeQueueing) {
    const auto impl = start(tiny_config(Qwen3_4BInstruct2507));
    LLMParameters lazy;
    lazy.grammar_lazy = true;
    lazy.grammar_gbnf = R"(root ::= "a")";
    LLMParameters budget;
    budget.grammar_gbnf = R"(root ::= "a")";
    budget.max_think_tokens = 5;
    for (const auto& [parameters, text] :
         {std::pair{lazy, "grammar_lazy requires grammar_gbnf and at least one trigger pattern"},
          std::pair{budget, "grammar_gbnf and max_think_tokens cannot be used together"}}) {
        SCOPED_TRACE(text);
        // The refusal is the return value of the call itself, so the caller learns of it without
        // reading a stream.
        const auto refused = impl->run_stream(request("hi", parameters));
        ASSERT_FALSE(refused);
        EXPECT_EQ(engine_kind(refused.error()), EngineError::Kind::InvalidParameter);
        EXPECT_NE(refused.error().to_string().find(text), std::string::npos);
    }
}

TEST_F(InferenceThreadTest, ADroppedStreamCancelsItsRequestAndTheNextIsServed) {
    const auto impl = start(tiny_config(Qwen3_4BInstruct2507));
    {
        // More pieces than the event channel holds: the request cannot end before the drop.
        GenerationStream stream =
            impl->run_stream(request("Tell me a story.", limited(4 * GENERATION_CHANNEL_CAPACITY)))
                .value();
        // Waiting for a first piece makes sure that the generation is under way when the stream is
        // dropped at the end of the block.
        const std::optional<GenerationItem> first = stream();
        ASSERT_TRUE(first && *first);
    }
    const Served next = serve(*impl, request("And another.", limited(3)));
    EXPECT_EQ(next.finished, CompletionFinishReason::Length);
    // Looked up after the next request has been served, by which time the cancelled one has been
    // dealt with and its error logged.
    EXPECT_TRUE(logged_error_containing("LLMGenerationCanceled"));
}

TEST_F(InferenceThreadTest, AThinkingBudgetForcesTheEndMarker) {
    const auto impl = start(tiny_config(Qwen3_1_7B, "llama_tiny_markers.gguf"));
    LLMParameters parameters = limited(12);
    // The budget is well below the limit of 12, so there is room left for answer text after the
    // forced end.
    parameters.max_think_tokens = 3;
    const Served served = serve(*impl, request("Think about it.", parameters));
    EXPECT_FALSE(served.error);
    ASSERT_GT(served.pieces.size(), 3U);
    for (std::size_t i = 0; i < served.pieces.size(); ++i) {
        SCOPED_TRACE(i);
        const LLMGeneration& piece = served.pieces[i];
        // Pieces 0, 1 and 2 are thinking and carry a reasoning id; from piece 3 on they are answer
        // text without one. The forced marker changes the state but must not show up as text.
        EXPECT_EQ(piece.is_thinking, i < 3);
        EXPECT_EQ(piece.reasoning_id.has_value(), i < 3);
        EXPECT_EQ(piece.text.find("</think>"), std::string::npos);
    }
    EXPECT_EQ(count_messages("LLM thinking stopped (forced by max_think_tokens)"), 1U);
}

// A translation that ends by itself (the scripted model's 12 tokens) ends with its text; one cut
// by its bound with LengthLimit.
TEST_F(InferenceThreadTest, TranslationsEndWithTheirTextOrWithLengthLimitWhenCut) {
    struct Case {
        const char* model;
        bool cut;
    };
    // The bound of 16 lies above the 12 tokens of the scripted model, so that one ends by itself.
    // The other model runs on until the bound cuts it.
    for (const Case c : {Case{"llama_tiny_scripted.gguf", false}, Case{"llama_tiny.gguf", true}}) {
        SCOPED_TRACE(c.model);
        const auto impl = start(tiny_config(Qwen3_4BInstruct2507, c.model));
        TranslationStream stream = impl->translate_stream(Language::English, Language::Japanese,
                                                          "Good morning", limited(16))
                                       .value();
        std::string text;
        std::optional<ErrorStack> failure;
        while (std::optional<Result<LLMGeneration>> item = stream()) {
            if (!*item) {
                failure = std::move(item->error());
                // Reading goes on after a failure to prove that it is the last item; a further
                // piece would trip the check below.
                continue;
            }
            EXPECT_FALSE(failure) << "a piece after the failure";
            text += (*item)->text;
        }
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(failure.has_value(), c.cut);
        if (failure) {
            EXPECT_TRUE(is_length_limit(*failure)) << *failure;
        }
    }
}

TEST_F(InferenceThreadTest, DroppingTheProviderServesWhatIsQueuedFirst) {
    auto impl = start(tiny_config(Qwen3_4BInstruct2507));
    std::vector<GenerationStream> streams;
    for (const char* text : {"one", "two", "three"}) {
        streams.push_back(impl->run_stream(request(text, limited(3))).value());
    }
    // The provider goes away before any stream has been read. All three answers must still arrive
    // and end at their limit instead of being cancelled.
    impl.reset();
    for (GenerationStream& stream : streams) {
        EXPECT_EQ(drain(std::move(stream)).finished, CompletionFinishReason::Length);
    }
    EXPECT_EQ(count_messages("LLM inference main loop finished successfully"), 1U);
}

TEST_F(InferenceThreadTest, ContextCreationRetriesWithHalvedLengths) {
    struct Case {
        std::string name;
        std::uint32_t largest_that_works;  // 0: none
        std::vector<std::uint32_t> tried;
        std::size_t errors_logged;
    };
    // Each failure halves the length, down to 1024: 32768, 16384, 8192, 4096, 2048, 1024. That
    // makes six attempts but five logged errors, because the last failure is returned to the
    // caller instead.
    const std::vector<Case> cases = {
        {"first size works", 32768, {32768}, 0},
        {"half works", 16384, {32768, 16384}, 0},
        {"nothing works", 0, {32768, 16384, 8192, 4096, 2048, 1024}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart_capture();
        std::vector<std::uint32_t> tried;
        const ContextFactory create =
            [&](llama_model*, const llama_context_params& params) -> Result<llama::Context> {
            tried.push_back(params.n_ctx);
            // Checked on each attempt, since a retry must change the length without losing the
            // other settings.
            EXPECT_EQ(params.flash_attn_type, LLAMA_FLASH_ATTN_TYPE_ENABLED);
            if (params.n_ctx > c.largest_that_works) {
                return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::NullReference));
            }
            // An empty context is enough here, as the test asks just whether creation succeeded.
            // For the same reason the model passed in can be null.
            return llama::Context();
        };
        const auto created = create_inference_context(
            nullptr, inference_context_params({32768, 1024, 512}, false), create);
        EXPECT_EQ(created.has_value(), c.largest_that_works != 0);
        EXPECT_EQ(tried, c.tried);
        const auto all = events();
        EXPECT_EQ(std::ranges::count(all, log::Level::Error, &log::testing::CapturedEvent::level),
                  static_cast<std::ptrdiff_t>(c.errors_logged));
        // The log must name the length that worked, not the one first asked for.
        EXPECT_EQ(count_messages("Initialized context with n_ctx: 16384"),
                  c.largest_that_works == 16384 ? 1U : 0U);
    }
}

// Creating the provider succeeds although its context cannot be made, because that failure happens
// later, on the thread. It therefore reaches the collector instead of the caller, and the thread
// still leaves its loop in the normal way.
TEST_F(InferenceThreadTest, AContextThatCannotBeCreatedEndsTheThreadWithItsFailureCollected) {
    std::vector<std::string> collected;
    // The collector writes to a local vector from the inference thread, so the test depends on the
    // provider's reset below to wait for that thread before the vector is read.
    set_inference_failure_collector(
        [&](ErrorStack error) { collected.push_back(error.to_string()); });
    start(tiny_config(Qwen3_4BInstruct2507),
          [](llama_model*, const llama_context_params&) -> Result<llama::Context> {
              return fail(llama::LlamaCppError(llama::LlamaCppError::Kind::NullReference));
          })
        .reset();
    // Removed before the first assertion that can leave the test, as the collector refers to a
    // local variable.
    set_inference_failure_collector(nullptr);
    ASSERT_EQ(collected.size(), 1U);
    EXPECT_NE(collected[0].find("null reference from llama.cpp"), std::string::npos);
    EXPECT_EQ(count_messages("Initializing context"), 0U);
    EXPECT_EQ(count_messages("LLM inference main loop finished successfully"), 1U);
}

// The prompt cache across requests of one provider.
class PromptReuseTest : public InferenceThreadTest {
  protected:
    void SetUp() override {
        InferenceThreadTest::SetUp();
        impl_ = start(tiny_config(Qwen3_4BInstruct2507));
    }
    void TearDown() override {
        // Reverses the order of SetUp: the provider and its thread end before the log capture is
        // taken down.
        impl_.reset();
        InferenceThreadTest::TearDown();
    }

    // The reuse reported by a request's pieces, which all carry the same counts.
    static std::size_t cached_tokens(const Served& served) {
        // An ASSERT cannot be used in a function that returns a value, so an empty answer is
        // recorded as a failure and yields 0 instead of reading a missing front element.
        EXPECT_FALSE(served.pieces.empty());
        return served.pieces.empty() ? 0 : served.pieces.front().n_cached_tokens.value();
    }

    std::vector<std::string> prefill_logs() const {
        std::vector<std::string> found;
        for (const auto& event : events()) {
            if (event.message.starts_with("Prefill completed, total prefilled tokens:")) {
                // Cuts the message at the comma after the token count. The search starts at 20 to
                // skip the comma after "completed", at position 17; without a later comma the
                // whole message is kept.
                found.push_back(event.message.substr(0, event.message.find(',', 20)));
            }
        }
        return found;
    }

    std::unique_ptr<LlamaCppImpl> impl_;
};

TEST_F(PromptReuseTest, AnEmptyRecordReusesNothingAndTheSameRequestFeedsOneToken) {
    const Served first = serve(*impl_, request("Same question.", limited(2)));
    EXPECT_EQ(cached_tokens(first), 0U);
    EXPECT_EQ(count_messages("n_common_tokens prompt tokens: 0"), 1U);
    const Served second = serve(*impl_, request("Same question.", limited(2)));
    // Even an identical prompt is reused up to its last token: of 20 tokens, 19 would come from
    // the cache. The last one has to be decoded again, because sampling needs the logits it
    // produces.
    EXPECT_EQ(cached_tokens(second), second.pieces.front().n_prompt_tokens - 1);
    const std::vector<std::string> prefills = prefill_logs();
    ASSERT_EQ(prefills.size(), 2U);
    EXPECT_EQ(prefills[1], "Prefill completed, total prefilled tokens: 1");
    for (const auto& event : events()) {
        EXPECT_EQ(event.message.find("falling back"), std::string::npos) << event.message;
    }
}

TEST_F(PromptReuseTest, ASharedSystemBlockIsReused) {
    CompletionRequest first = request("First question.", limited(2));
    first.system_prompt = "You answer briefly and precisely, in plain words.";
    CompletionRequest second = first;
    second.messages = {user("Another matter entirely.")};
    // Counts the tokens of the system block alone, which gives the least amount that two requests
    // with the same system prompt must share.
    const std::size_t system_tokens = count_prompt_tokens(
        tokenize_inference_parts(system_prompt(Qwen3_4BInstruct2507, *first.system_prompt, true),
                                 *impl_->projector(), impl_->model().get(), impl_->config())
            .value());
    serve(*impl_, first);
    const Served reused = serve(*impl_, second);
    EXPECT_GE(cached_tokens(reused), system_tokens);
    // Full reuse would be the prompt length minus one. Staying below it shows that the differing
    // question was fed again and not wrongly taken from the cache.
    EXPECT_LT(cached_tokens(reused), reused.pieces.front().n_prompt_tokens - 1);
}

TEST_F(PromptReuseTest, AFinishedConversationIsContinuedAfterTheCache) {
    const ChatId chat{7};
    const Served first = serve(*impl_, in_chat(chat, "Say ok.", says_ok()));
    // The conversation can be continued just because its answer ended by itself; the grammar makes
    // sure of that where a token limit would cut it off.
    ASSERT_EQ(first.finished, CompletionFinishReason::Stop);
    const Served next = serve(*impl_, in_chat(chat, "Again.", limited(2)));
    EXPECT_EQ(count_messages("Same conversation ID detected, won't reset prompt cache"), 1U);
    // The second prompt holds the new turn alone, so none of its tokens match cached ones. The
    // earlier turns stay in the cache without being counted here.
    EXPECT_EQ(cached_tokens(next), 0U);
    // Only the new turn is fed, after the first prompt and its answer.
    EXPECT_LT(next.pieces.front().n_prompt_tokens, first.pieces.front().n_prompt_tokens);
    // The second request's prefill starts right after the last cached position.
    constexpr std::string_view POS_MAX = "Max KV cache position for sequence 0: ";
    std::vector<std::string> positions;
    std::vector<std::string> prefills;
    for (const auto& event : events()) {
        if (event.message.starts_with(POS_MAX)) {
            positions.push_back(event.message.substr(POS_MAX.size()));
        } else if (event.message.starts_with("Prefilling normal tokens")) {
            prefills.push_back(event.message);
        }
    }
    // One position message per request, so the second entry tells where the cache ended when the
    // follow-up began.
    ASSERT_EQ(positions.size(), 2U);
    const int pos_max = std::stoi(positions[1]);
    // Positions start at 0, so a first prompt of 30 tokens fills 0 to 29. A maximum of 30 or more
    // means that tokens of the answer are in the cache as well.
    EXPECT_GE(pos_max, static_cast<int>(first.pieces.front().n_prompt_tokens));
    ASSERT_FALSE(prefills.empty());
    // The list holds the prefills of both requests, so one match is enough. A start at any other
    // position would leave a gap or overlap the cached answer.
    EXPECT_TRUE(std::ranges::any_of(prefills, [&](const std::string& message) {
        return message.ends_with(", at: " + std::to_string(pos_max + 1));
    }));
}

TEST_F(PromptReuseTest, AnAnswerCutShortIsNotContinued) {
    // Both rounds use the same provider and the same chat. The second round thus begins after an
    // answer that was itself cut by its limit, and must not continue that one either.
    const ChatId chat{9};
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "length");
        restart_capture();
        // A cancelled request must outlast the event channel to be cancelled for sure.
        const auto max_new_tokens =
            static_cast<std::uint32_t>(cancel ? 4 * GENERATION_CHANNEL_CAPACITY : 4);
        GenerationStream stream =
            impl_->run_stream(in_chat(chat, "Go on.", limited(max_new_tokens))).value();
        if (cancel) {
            ASSERT_TRUE(stream());
            // Assigning null destroys the stream, which is what cancels the request. The piece
            // read just before shows that it had started.
            stream = nullptr;
        } else {
            EXPECT_EQ(drain(std::move(stream)).finished, CompletionFinishReason::Length);
        }
        const Served next = serve(*impl_, in_chat(chat, "Go on.", limited(2)));
        EXPECT_EQ(count_messages("Same conversation ID detected, won't reset prompt cache"), 0U);
        // Refusing to continue the conversation does not empty the cache: the new prompt is
        // compared with the recorded tokens, and the beginning they share is still reused.
        EXPECT_GT(cached_tokens(next), 0U);
    }
}

}  // namespace
}  // namespace razuvod::engine::llm
