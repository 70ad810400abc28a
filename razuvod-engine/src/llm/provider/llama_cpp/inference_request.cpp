/*
 * Runs one completion request from its messages to its Finished event. It makes sure images can be
 * encoded, matches the prompt against what the llama.cpp cache already holds, prefills the rest,
 * and then samples and feeds back one token at a time. Each token's bytes pass through a UTF-8
 * decoder and a field parser before they reach the consumer as events. InferenceThreadState
 * carries the context, the record of its cache and the last conversation between requests, so
 * steps that change one of them have to keep the others in line.
 */
#include "llm/provider/llama_cpp/inference_request.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/engine_error.hpp"
#include "llama/llama_cpp_error.hpp"
#include "llm/provider/llama_cpp/answer_budget.hpp"
#include "llm/provider/llama_cpp/field_parser.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "llm/provider/llama_cpp/parsed_field_items.hpp"
#include "llm/provider/llama_cpp/prefill.hpp"
#include "llm/provider/llama_cpp/prompt.hpp"
#include "llm/provider/llama_cpp/thinking_state.hpp"
#include "llm/provider/llama_cpp/token_bytes.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "llm/provider/llama_cpp/utf8_stream_decoder.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "util/id/random_uuid.hpp"

namespace razuvod::engine::llm {

namespace {

constexpr std::uint32_t DEFAULT_MAX_NEW_TOKENS = 8192;
constexpr std::uint32_t LLM_JP3_MAX_NEW_TOKENS = 4096;
// Progress is logged every this many decoded tokens.
constexpr std::uint32_t PROGRESS_INTERVAL = 100;

using SteadyClock = std::chrono::steady_clock;

bool has_user_image(const std::vector<Message>& messages) {
    return std::ranges::any_of(messages, [](const Message& message) {
        const auto* user = std::get_if<Message::User>(&message.value);
        return user != nullptr && std::ranges::any_of(user->content, [](const UserContent& item) {
                   return std::holds_alternative<UserContent::Image>(item.value);
               });
    });
}

// Loads the projector when the request's own messages hold an image and none is loaded. A
// failed load may be for want of device memory: the context is released, the load tried again,
// and a context of the length that now fits is created.
Result<void> ensure_projector(InferenceThreadState& state, const InferenceShared& shared,
                              const CompletionRequest& request) {
    {
        // The lock ends with this block, before load_mmproj_file is handed the same slot.
        const std::scoped_lock lock(shared.projector->mutex);
        if (shared.projector->context || !has_user_image(request.messages)) {
            return {};
        }
    }
    // The error of this first attempt is dropped; if the second one fails too, that later error is
    // returned.
    if (load_mmproj_file(shared.config, *shared.projector, shared.model.get())) {
        return {};
    }
    // From here until adopt succeeds the thread has no context. A failure in between leaves it
    // that way, and run_inference_request answers context_not_available while it lasts.
    state.context.reset();
    // The new context holds nothing the record or the conversation identifier speak of.
    state.record.clear();
    state.last_chat_id.reset();
    RZ_TRY(load_mmproj_file(shared.config, *shared.projector, shared.model.get()));
    // Sized only now, with the projector loaded, so that its memory is already taken into account.
    // Unlike create_inference_context, this path makes a single attempt and does not halve the
    // length.
    const OptimalParameters optimal =
        RZ_TRY(determine_optimal_parameters(shared.config, shared.device));
    return state.adopt(RZ_TRY(llama::new_context(
        shared.model.get(), inference_context_params(optimal, shared.device.has_value()))));
}

std::size_t count_images(std::span<const TokenizedPrompt> prompt) {
    return static_cast<std::size_t>(std::ranges::count_if(prompt, [](const TokenizedPrompt& e) {
        return std::holds_alternative<TokenizedPrompt::Image>(e.value);
    }));
}

// The tokens that close the family's thinking field; none for a family without one.
Result<std::optional<std::vector<llama_token>>> thinking_end_tokens(
    const std::vector<PromptField>& fields, const llama_model* model) {
    const auto thinking = std::ranges::find(fields, PromptFieldKind::Thinking, &PromptField::kind);
    if (thinking == fields.end()) {
        return std::nullopt;
    }
    return RZ_TRY(tokenize_text(model, thinking->end, false));
}

// Reports a consumer that closed its channel as a canceled generation. The request then ends
// through the ordinary error path, like any other failure.
Result<void> canceled_send() {
    return change_context(
        Result<void>(fail(rt::ChannelSendError(rt::ChannelSendError::Kind::Closed))),
        [] { return EngineError::llm_generation_canceled(); });
}

// The decode loop of one prepared request and its end.
class Generation {
  public:
    // Everything the loop needs from run_inference_request. The context, model, batch and sender
    // are borrowed and must outlive the Generation; the sampler, parser and end marker are owned.
    struct Setup {
        llama_context* context;
        const llama_model* model;
        // Of the context's batch size, empty after the prefill.
        llama_batch& batch;
        GenerationSender& sender;
        GenerationSampler sampler;
        DecodedFieldParser parser;
        std::optional<std::vector<llama_token>> thinking_end;
        bool thinking;
        GenerationCounts counts;
        // The position the next token is fed at, one past the last position in the cache.
        llama_pos n_cur;
        AnswerBudget budget;
        // Zero switches the forced end of thinking off.
        std::uint64_t max_think_tokens;
    };

    explicit Generation(Setup setup)
        : setup_(std::move(setup)), reasoning_id_(random_uuid_text()) {}

    // Generates until a stop condition; the tokens sampled on the way are kept for the record.
    Result<CompletionFinishReason> decode() {
        RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                 "Starting decoding loop with n_cur: {}, n_decode: {}, n_ctx: {}", setup_.n_cur,
                 n_decode_, setup_.counts.n_ctx);
        const llama_batch& batch = setup_.batch;
        while (!setup_.budget.spent()) {
            if (static_cast<std::uint32_t>(batch.n_tokens) > setup_.counts.n_ctx) {
                RZ_WARN(LLAMA_CPP_LOG_TARGET, "Context size exceeded: n_ctx: {}, n_tokens: {}",
                        setup_.counts.n_ctx, batch.n_tokens);
                return CompletionFinishReason::Length;
            }
            // Positions run from 0 to n_ctx - 1: with n_ctx 4096, a token can still be fed at
            // 4095, but n_cur 4096 ends the answer.
            if (setup_.n_cur >= static_cast<llama_pos>(setup_.counts.n_ctx)) {
                RZ_WARN(LLAMA_CPP_LOG_TARGET, "Current context size exceeded: n_ctx: {}, n_cur: {}",
                        setup_.counts.n_ctx, setup_.n_cur);
                return CompletionFinishReason::Length;
            }
            // After the prefill the batch is empty, and index -1 reads the prompt's last logits.
            const llama_token token =
                RZ_TRY(setup_.sampler.sample(setup_.context, batch.n_tokens - 1));
            // Kept before the end check, so the record also gets the end-of-generation token,
            // which is fed to the cache below.
            sampled_.push_back(token);
            if (llama_vocab_is_eog(llama_model_get_vocab(setup_.model), token)) {
                // Nothing is sampled after this token, so no logits are requested. Its bytes never
                // reach the parser, and it is not counted against the budget.
                RZ_TRY(decode_one(token, false));
                RZ_TRACE(LLAMA_CPP_LOG_TARGET, "End of generation token received");
                return CompletionFinishReason::Stop;
            }
            // A token can end in the middle of a multi-byte character, so its bytes go through
            // text_, and finish() collects whatever remains there.
            const std::string bytes = RZ_TRY(token_to_bytes_resizing(setup_.model, token));
            // Saved first because handing out the items can change setup_.thinking, and the budget
            // below needs the state on both sides of the token.
            const bool was_thinking = setup_.thinking;
            // Events leave before the token is fed, so the count they carry excludes it: those of
            // the first sampled token report n_decoded 0.
            RZ_TRY(hand_out(setup_.parser.push(text_.push(bytes))));
            RZ_TRY(decode_one(token, true));
            // A token that opens, fills or closes a thinking field is thinking.
            setup_.budget.count(was_thinking || setup_.thinking);
            log_progress();
            // Checked after the token is in the cache, so the marker follows it directly. With
            // max_think_tokens 3, the third token that sent thinking triggers the forced end.
            if (setup_.max_think_tokens > 0 && thinking_count_ >= setup_.max_think_tokens &&
                !RZ_TRY(force_thinking_end())) {
                return CompletionFinishReason::Length;
            }
        }
        return CompletionFinishReason::Length;
    }

    // Hands out what the decoders still hold, records the speed, appends the sampled tokens to
    // the record and sends Finished.
    Result<void> finish(CompletionFinishReason reason, LlamaCppPerformance& performance,
                        PromptCacheRecord& record) {
        // The order matters: the UTF-8 decoder is flushed into the parser first, and only then is
        // the parser's own held text taken. The other way round, the flushed bytes could stay
        // behind in the parser.
        std::vector<ParsedFieldItem> items = setup_.parser.push(text_.finish());
        if (std::string held = setup_.parser.take_buffer(); !held.empty()) {
            items.push_back({ParsedFieldItem::Text{std::move(held), setup_.parser.thinking()}});
        }
        RZ_TRY(hand_out(items));
        // Measured from the construction of this object, after the prefill. The token count
        // includes the end token and forced markers, so 120 tokens in 4 s give 30 t/s.
        const double seconds = elapsed_seconds();
        const double speed = seconds > 0 ? n_decode_ / seconds : 0.0;
        RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "decoded {} tokens in {:.2f} s, speed {:.2f} t/s", n_decode_,
                 seconds, speed);
        {
            const std::scoped_lock lock(performance.mutex);
            performance.decode_tokens_per_second = static_cast<float>(speed);
        }
        // Moves the tokens out, so finish can be called only once. It comes before the send, so
        // the record has the answer even when the consumer has gone.
        record.push_back({PromptCacheType::Tokens{std::move(sampled_)}});
        if (!setup_.sender.send(LLMGenerationEvent{LLMGenerationEvent::Finished{reason}})) {
            return canceled_send();
        }
        return {};
    }

  private:
    // Feeds one generated token at the next position.
    Result<void> decode_one(llama_token token, bool logits) {
        llama_batch& batch = setup_.batch;
        // The batch is reused and holds just this token afterwards, so the next sample reads index
        // 0.
        batch.n_tokens = 0;
        add_batch_token(batch, token, setup_.n_cur, logits);
        ++setup_.n_cur;
        RZ_TRY(decode_batch(setup_.context, batch));
        // Counted only once the decode has succeeded, whereas the position has already advanced.
        ++n_decode_;
        return {};
    }

    Result<void> hand_out(std::span<const ParsedFieldItem> items) {
        setup_.counts.n_decoded = n_decode_;
        const bool sent_thinking = RZ_TRY(handle_parsed_field_items(
            items, setup_.sender, setup_.thinking, reasoning_id_, setup_.counts));
        // Adds at most one per call, however many items the token produced, so the count is in
        // tokens and not in events.
        if (sent_thinking) {
            ++thinking_count_;
        }
        return {};
    }

    // Feeds the thinking field's end marker in place of further thinking; false when it does not
    // fit the token limit or the context. A family without a thinking field goes on.
    Result<bool> force_thinking_end() {
        RZ_TRACE(LLAMA_CPP_LOG_TARGET,
                 "Max think tokens exceeded: max_think_tokens: {}, thinking_token_count: {}, "
                 "forcing thinking end",
                 setup_.max_think_tokens, thinking_count_);
        // Starts over, so a thinking field opened later gets the full allowance again. For a
        // family without such a field, it also spaces out the next call.
        thinking_count_ = 0;
        if (!setup_.thinking_end) {
            return true;
        }
        const std::vector<llama_token>& marker = *setup_.thinking_end;
        // Signed arithmetic, so a position past the context gives a negative number and not a huge
        // one. With n_ctx 4096 and n_cur 4094 there is room for 2 tokens, and a marker of 3 is
        // refused.
        const auto room_in_context = static_cast<std::int64_t>(setup_.counts.n_ctx) - setup_.n_cur;
        if (marker.size() > setup_.budget.left() + setup_.budget.thinking_allowance() ||
            room_in_context < 0 || static_cast<std::int64_t>(marker.size()) > room_in_context) {
            return false;
        }
        llama_batch& batch = setup_.batch;
        // The whole marker goes into a single batch and is decoded in one call.
        batch.n_tokens = 0;
        for (const llama_token token : marker) {
            // The sampler did not choose these tokens, so it has to be told of them to keep its
            // state in step with the text.
            setup_.sampler.accept(token);
            // Logits are requested for each marker token; the next round of the loop reads those
            // of the last one, at index n_tokens - 1.
            add_batch_token(batch, token, setup_.n_cur, true);
            ++setup_.n_cur;
            ++n_decode_;
            setup_.budget.count(true);
        }
        RZ_TRY(decode_batch(setup_.context, batch));
        // The marker bypasses the parser, so both flags are cleared by hand. They must change
        // together: this one steers the budget, the parser's own one the sorting of later text.
        setup_.thinking = false;
        setup_.parser.set_thinking(false);
        // Thinking that starts again later is then not joined to the block just closed.
        reasoning_id_ = random_uuid_text();
        RZ_TRACE(LLAMA_CPP_LOG_TARGET, "LLM thinking stopped (forced by max_think_tokens)");
        return true;
    }

    void log_progress() const {
        // A forced marker can jump over a multiple: 3 tokens added at 299 lead to 302, and the
        // line for 300 is not logged.
        if (n_decode_ % PROGRESS_INTERVAL != 0) {
            return;
        }
        const double seconds = elapsed_seconds();
        RZ_TRACE(LLAMA_CPP_LOG_TARGET, log::Fields({{"is_thinking", setup_.thinking}}),
                 "Decoded {} tokens in {:.2f} t/s...", n_decode_,
                 seconds > 0 ? n_decode_ / seconds : 0.0);
    }

    double elapsed_seconds() const {
        return std::chrono::duration<double>(SteadyClock::now() - start_).count();
    }

    Setup setup_;
    Utf8StreamDecoder text_;
    std::string reasoning_id_;
    std::uint32_t n_decode_ = 0;
    // Tokens that sent thinking since the start or the last forced end.
    std::uint64_t thinking_count_ = 0;
    std::vector<llama_token> sampled_;
    SteadyClock::time_point start_ = SteadyClock::now();
};

// Records the prefill's speed when it fed any token.
void record_prompt_speed(std::size_t fed, SteadyClock::duration elapsed,
                         LlamaCppPerformance& performance) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // A prompt found entirely in the cache says nothing about speed, so the earlier figure stays.
    if (fed == 0 || seconds <= 0) {
        return;
    }
    const std::scoped_lock lock(performance.mutex);
    performance.prompt_tokens_per_second = static_cast<float>(static_cast<double>(fed) / seconds);
}

}  // namespace

// On failure `created` is released on return and the state is left with neither context nor pool,
// so callers must not go on to decode.
Result<void> InferenceThreadState::adopt(llama::Context created) {
    // The old context is attached to the old pool and has to go before that pool is replaced.
    context.reset();
    // One pool serves both single-token and batch decoding, so it takes the larger count: 4 and 8
    // threads give a pool of 8.
    const std::int32_t n_threads =
        std::max(llama_n_threads(created.get()), llama_n_threads_batch(created.get()));
    ggml_threadpool_params params = ggml_threadpool_params_default(n_threads);
    threadpool.reset(ggml_threadpool_new(&params));
    if (!threadpool) {
        return fail(
            llama::LlamaCppError(llama::LlamaCppError::Kind::NullReference, 0, "thread pool"));
    }
    llama_attach_threadpool(created.get(), threadpool.get(), threadpool.get());
    context = std::move(created);
    return {};
}

std::uint32_t default_max_new_tokens(LlamaCppParameter family) {
    return family == LlamaCppParameter::LLMJp3Instruct ? LLM_JP3_MAX_NEW_TOKENS
                                                       : DEFAULT_MAX_NEW_TOKENS;
}

// An error returned from any step means that Finished was not confirmed as sent; serve_inference
// then sends the error as the closing event.
Result<void> run_inference_request(InferenceThreadState& state, const InferenceShared& shared,
                                   LocalLLMInferenceData& data) {
    const CompletionRequest& request = data.request;
    const LlamaCppParameter family = shared.config.parameter;
    const llama_model* model = shared.model.get();
    RZ_TRY(ensure_projector(state, shared, request));
    // Reached without a context when an earlier re-creation failed.
    if (!state.context) {
        return fail(EngineError::context_not_available());
    }
    llama_context* context = state.context.get();
    // Kept again only when this request's answer ends normally.
    const std::optional<ChatId> last_chat_id = std::exchange(state.last_chat_id, std::nullopt);
    llama_perf_context_reset(context);
    // A request without parameters thinks.
    const bool think = request.parameter ? request.parameter->think : true;

    const RequestPrompt built = RZ_TRY(build_prompt_from_request(family, request, last_chat_id));
    const PromptCacheTarget target{context, model, shared.rope_type, *shared.projector,
                                   shared.config};
    // The callback can build the prompt again without reference to the last conversation, for when
    // the cache cannot be continued and the full text is needed.
    PreparedPrompt prepared = RZ_TRY(prepare_prompt_cache(
        built, [&] { return build_prompt_from_request(family, request, std::nullopt); },
        last_chat_id, state.record, target));

    const std::size_t n_prompt_tokens = count_prompt_tokens(prepared.elements);
    const std::uint32_t n_batch = llama_n_batch(context);
    const std::uint32_t n_ctx = llama_n_ctx(context);
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET,
             "llama inference information: n_prompt_chars = {}, n_prompt_tokens = {}, n_batch = "
             "{}, n_ctx = {}, n_images = {}",
             count_characters(built.parts), n_prompt_tokens, n_batch, n_ctx,
             count_images(prepared.elements));
    // Equality is refused too, since a prompt that fills the context leaves no position for an
    // answer.
    if (n_prompt_tokens >= n_ctx) {
        return fail(EngineError::context_too_small());
    }
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "n_common_tokens prompt tokens: {}", prepared.n_common);

    // A continued conversation is appended after what the cache holds, so the record grows
    // with it and keeps describing the cache position by position.
    PromptCacheRecord prompt_record = prompt_cache_record(prepared.elements);
    // Without continuation, the new elements describe the whole prompt, so the old entries must
    // not stay in front of them.
    if (!prepared.continued) {
        state.record.clear();
    }
    state.record.insert(state.record.end(), std::make_move_iterator(prompt_record.begin()),
                        std::make_move_iterator(prompt_record.end()));

    // The prompt itself may end inside an open thinking field, in which case the parser and the
    // budget have to start in that state.
    const bool thinking = RZ_TRY(is_thinking_current_state(family, prepared.elements, model));
    RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Initial is_thinking state after prompt analysis: {}", thinking);
    const std::vector<PromptField> fields = get_prompt_fields(family);
    std::optional<std::vector<llama_token>> thinking_end =
        RZ_TRY(thinking_end_tokens(fields, model));
    llama_memory_t memory = llama_get_memory(context);
    RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Max KV cache position for sequence 0: {}",
             llama_memory_seq_pos_max(memory, 0));
    // Lives in this function because both the prefill and the Generation borrow it; it must be
    // declared before the latter.
    TokenBatch batch(static_cast<std::int32_t>(n_batch));
    const auto prefill_start = SteadyClock::now();
    RZ_TRY(prefill_prompt(context, batch.get(), n_batch, llama_n_ubatch(context), prepared.n_past,
                          prepared.elements, *shared.projector));
    RZ_TRACE(LLAMA_CPP_LOG_TARGET, "Prompt prefilling completed.");
    // The subtraction is capped so that it cannot wrap: 1000 prompt tokens with 800 in common
    // count as 200 fed, and with 1200 in common as 0, which records nothing.
    record_prompt_speed(n_prompt_tokens - std::min<std::size_t>(n_prompt_tokens, prepared.n_common),
                        SteadyClock::now() - prefill_start, *shared.performance);

    LLMParameters parameters = request.parameter.value_or(LLMParameters{});
    const std::uint32_t max_new_tokens =
        parameters.max_new_tokens.value_or(default_max_new_tokens(family));
    // Thinking that the request did not ask for is closed by force once it has taken as many
    // tokens as the answer's bound (never under a grammar, which the forced marker would break).
    const std::uint64_t unasked_thinking_limit =
        think || parameters.grammar_gbnf ? 0 : max_new_tokens;
    GenerationSampler sampler = RZ_TRY(get_llama_sampler(
        default_parameters(family, parameters, think), model, *shared.cp932_bias));
    Generation generation({
        .context = context,
        .model = model,
        .batch = batch.get(),
        .sender = data.sender,
        .sampler = std::move(sampler),
        .parser = DecodedFieldParser(fields, thinking),
        .thinking_end = std::move(thinking_end),
        .thinking = thinking,
        .counts = {.n_prompt_tokens = static_cast<std::uint32_t>(n_prompt_tokens),
                   .n_decoded = 0,
                   .n_ctx = n_ctx,
                   .n_cached_tokens = prepared.n_common},
        .n_cur = llama_memory_seq_pos_max(memory, 0) + 1,
        .budget = AnswerBudget(max_new_tokens, think),
        .max_think_tokens = parameters.max_think_tokens.value_or(unasked_thinking_limit),
    });
    const CompletionFinishReason reason = RZ_TRY(generation.decode());
    RZ_TRY(generation.finish(reason, *shared.performance, state.record));
    // An answer cut off by a limit leaves last_chat_id empty, so the next request cannot continue
    // from it. A finished one is remembered only if the prompt was built with chat history.
    if (reason == CompletionFinishReason::Stop && built.has_chat_history) {
        state.last_chat_id = built.chat_id;
    }
    return {};
}

}  // namespace razuvod::engine::llm
