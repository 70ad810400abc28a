/*
 * Loads one model and passes requests to a separate inference thread over a channel. Creation
 * sizes the context, loads the model and only then starts the thread, which shares the model, the
 * projector and bias slots and the speed figures with the provider. Each request travels with the
 * sending end of its own event channel, and the caller pulls the events from the receiving end.
 * Dropping the request sender tells the thread to finish, and the destructor then waits for a
 * watcher task that itself waits for the thread.
 */
#include "llm/provider/llama_cpp/llama_impl.hpp"

#include <filesystem>
#include <system_error>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "llm/completion_error.hpp"
#include "llm/provider/llama_cpp/grammar_parameters.hpp"
#include "llm/provider/llama_cpp/log_target.hpp"
#include "llm/provider/llama_cpp/prompt.hpp"
#include "llm/provider/llama_cpp/tokenize.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm {

namespace {

// The events of one request, read from its channel until every sender is gone.
GenerationStream generation_stream(rt::Receiver<GenerationItem> receiver) {
    // Holding the receiver through a shared_ptr lets the closure be copied. Copies read the same
    // channel, so an event taken by one is not seen by another.
    auto shared = std::make_shared<rt::Receiver<GenerationItem>>(std::move(receiver));
    return [shared]() -> std::optional<GenerationItem> {
        auto item = shared->recv();
        if (!item) {
            return std::nullopt;
        }
        return std::move(*item);
    };
}

}  // namespace

// The rope type is read from the member model_, since the parameter has been moved from by then.
// This works because model_ is declared before rope_type_ and members are initialised in
// declaration order.
LlamaCppImpl::LlamaCppImpl(LlamaCppConfig config, OptimalParameters optimal,
                           std::shared_ptr<llama_model> model)
    : config_(std::move(config)),
      optimal_(optimal),
      model_(std::move(model)),
      rope_type_(llama_model_rope_type(model_.get())) {}

Result<std::unique_ptr<LlamaCppImpl>> LlamaCppImpl::create(LlamaCppConfig config,
                                                           ContextFactory create_context) {
    const auto [model_params, device] = create_model_params(config);
    const OptimalParameters optimal = RZ_TRY(determine_optimal_parameters(config, device));
    llama::Model model;
    {
        // The braces limit the section to the load itself; it ends when the load succeeds or
        // fails. The model is declared outside so that it outlives the block.
        const GgmlWorkSection section(GgmlWorkSection::Kind::RealWork);
        model = RZ_TRY(llama::load_model(config.model_path, model_params));
    }
    if (config.mmproj_path) {
        // With an error code, status() reports failure without throwing. A path that cannot be
        // examined gets the same warning as a missing file, and creation goes on.
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(*config.mmproj_path, error);
        if (error || !std::filesystem::exists(status)) {
            RZ_WARN(LLAMA_CPP_LOG_TARGET, "mmproj file specified but not found: {}",
                    config.mmproj_path->filename().string());
        }
    }
    // Ownership passes from the unique handle to a shared one with ModelFree as its deleter, so
    // the model is freed when the last holder lets go, be it the provider or the inference thread.
    std::shared_ptr<llama_model> shared(model.release(), llama::ModelFree{});
    // The constructor is private, so make_unique could not call it. The configuration is moved
    // here, after its last use above.
    std::unique_ptr<LlamaCppImpl> impl(
        new LlamaCppImpl(std::move(config), optimal, std::move(shared)));
    impl->start_inference_thread(device, std::move(create_context));
    return impl;
}

void LlamaCppImpl::start_inference_thread(std::optional<GGMLDeviceInfo> device,
                                          ContextFactory create_context) {
    rt::Channel<LocalLLMInferenceData> channel(REQUEST_CHANNEL_CAPACITY);
    requests_.emplace(std::move(channel.sender));
    InferenceShared shared{
        .config = config_,
        .device = std::move(device),
        .optimal = optimal_,
        .rope_type = rope_type_,
        .model = model_,
        .projector = projector_,
        .cp932_bias = cp932_bias_,
        .performance = performance_,
    };
    // The closure is mutable because it moves its captures into the main loop, so it can run only
    // once.
    rt::JoinHandle<void> thread =
        rt::spawn_blocking([shared = std::move(shared), receiver = std::move(channel.receiver),
                            create = std::move(create_context)]() mutable {
            start_main_loop(std::move(shared), std::move(receiver), create);
        });
    // The watcher joins the thread in the background, so a failure is collected when the thread
    // ends and not only when the provider is dropped.
    watcher_ = rt::spawn("llm-inference-watch", [thread = std::move(thread)]() mutable {
        auto joined = thread.join();
        RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "LLM inference task ended");
        if (!joined) {
            collect_inference_failure(to_error_stack(std::move(joined).error()));
        }
    });
}

LlamaCppImpl::~LlamaCppImpl() {
    // This must come before the join: the thread serves requests while a sender exists, so joining
    // first would wait without end.
    requests_.reset();
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "Dropping LlamaCppImpl, waiting for main loop to finish...");
    if (!watcher_.valid()) {
        return;
    }
    auto joined = watcher_.join();
    if (joined) {
        RZ_DEBUG(LLAMA_CPP_LOG_TARGET, "LLM inference main loop finished successfully");
    } else {
        // An error here is the watcher's own; a failure of the inference thread was already
        // collected inside it.
        collect_inference_failure(to_error_stack(std::move(joined).error()));
    }
}

Result<GenerationStream> LlamaCppImpl::run_stream(CompletionRequest request) {
    RZ_TRY(check_grammar_parameters(request.parameter));
    rt::Channel<GenerationItem> events(GENERATION_CHANNEL_CAPACITY);
    if (!requests_) {
        return fail(EngineError::task_already_stopped("LlamaCppImpl"));
    }
    // The sender moves away with the request and none is kept here, so the returned stream ends
    // once the inference side drops it. The send fails when the thread no longer receives.
    if (!requests_->send(LocalLLMInferenceData{std::move(request), std::move(events.sender)})) {
        return fail(rt::ChannelSendError(rt::ChannelSendError::Kind::Closed));
    }
    return generation_stream(std::move(events.receiver));
}

Result<CompletionStream> LlamaCppImpl::stream(CompletionRequest request) {
    // The callback holds a plain this, so the provider must outlive every call made through it.
    return CompletionStream::create(
        config_.parameter, std::move(request),
        [this](CompletionRequest queued) { return run_stream(std::move(queued)); });
}

Result<TranslationStream> LlamaCppImpl::translate_stream(Language from, Language to,
                                                         std::string_view text,
                                                         std::optional<LLMParameters> parameters) {
    // The source text is counted first because its token count goes into the request, where it
    // bounds the length of the answer.
    const std::size_t text_tokens = RZ_TRY(add_caller(get_token_length(text)));
    CompletionRequest request =
        translation_request(config_.parameter, from, to, text, text_tokens, std::move(parameters));
    RZ_DEBUG(LLAMA_CPP_LOG_TARGET,
             log::Fields({{"feature", "translate_stream"},
                          {"from", language_name(from)},
                          {"to", language_name(to)},
                          {"restrict_han_to_cp932", request.parameter->restrict_han_to_cp932}}),
             "LLM translate_stream parameters");
    GenerationStream events = RZ_TRY(add_caller(run_stream(std::move(request))));
    // A translation ends with its text; one that reached its bound or the context is no
    // translation and ends with LengthLimit.
    return [events = std::move(events)]() -> std::optional<Result<LLMGeneration>> {
        // Each call returns one piece of text or an error. A finish event is not passed on: Length
        // becomes an error, and with another reason the loop reads on until the channel closes and
        // the stream ends.
        while (std::optional<GenerationItem> item = events()) {
            if (!*item) {
                return std::unexpected(std::move(item->error()));
            }
            if (auto* generation = std::get_if<LLMGeneration>(&(*item)->value)) {
                return std::move(*generation);
            }
            const auto& finished = std::get<LLMGenerationEvent::Finished>((*item)->value);
            if (finished.reason == CompletionFinishReason::Length) {
                return fail(CompletionError(CompletionError::Kind::LengthLimit));
            }
        }
        return std::nullopt;
    };
}

float LlamaCppImpl::decode_tokens_per_second() const {
    // The figures are shared with the inference thread, so they are read under their mutex.
    const std::scoped_lock lock(performance_->mutex);
    return performance_->decode_tokens_per_second;
}

float LlamaCppImpl::prompt_tokens_per_second() const {
    const std::scoped_lock lock(performance_->mutex);
    return performance_->prompt_tokens_per_second;
}

Result<std::size_t> LlamaCppImpl::get_token_length(std::string_view text) const {
    return RZ_TRY(tokenize_text(model_.get(), text, true)).size();
}

Result<std::size_t> LlamaCppImpl::token_length_with_message(std::span<const Message> messages,
                                                            std::string_view system,
                                                            bool thinking) const {
    // The conversation and the system prompt are rendered separately and their counts added; both
    // must get the same thinking switch, since it can change the markers in each.
    const PromptParts conversation = RZ_TRY(prompt(config_.parameter, messages, thinking));
    return count_characters(conversation) +
           count_characters(system_prompt(config_.parameter, system, thinking));
}

}  // namespace razuvod::engine::llm
