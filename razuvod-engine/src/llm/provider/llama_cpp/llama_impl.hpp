#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <llama.h>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llama/model.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/completion_stream.hpp"
#include "llm/provider/llama_cpp/context_sizing.hpp"
#include "llm/provider/llama_cpp/inference_thread.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "llm/provider/llama_cpp/projector.hpp"
#include "llm/provider/llama_cpp/sampler.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine::llm {

// The pieces of a translation; the stream ends after the last one.
using TranslationStream = std::function<std::optional<Result<LLMGeneration>>()>;

// The llama.cpp provider of one loaded model in the LLM worker: the model on its device with
// the context size that fits, the projector slot, the token-length queries, and the inference
// thread that serves its requests.
class LlamaCppImpl {
  public:
    // Chooses the device, sizes the context on a trial load, then loads the model for use as
    // real GPU work and starts the inference thread. A missing projector file is only a
    // warning here.
    static Result<std::unique_ptr<LlamaCppImpl>> create(
        LlamaCppConfig config, ContextFactory create_context = llama::new_context);

    // Serves what is queued, then lets the inference thread tear its context down and waits
    // for it.
    ~LlamaCppImpl();
    LlamaCppImpl(const LlamaCppImpl&) = delete;
    LlamaCppImpl& operator=(const LlamaCppImpl&) = delete;

    // Queues the request for the inference thread, waiting while 100 are queued, and returns
    // its events. Grammar settings the sampler cannot honour are refused before.
    Result<GenerationStream> run_stream(CompletionRequest request);

    // The request's completion items: text, reasoning and tool calls, then the finish reason.
    Result<CompletionStream> stream(CompletionRequest request);

    // Translates the text; the Han characters of a Japanese target are kept to code page 932.
    // Without a bound in `parameters` the answer takes at most twice the text's tokens and a
    // margin; an answer cut by its bound or the context ends the stream with LengthLimit.
    Result<TranslationStream> translate_stream(Language from, Language to, std::string_view text,
                                               std::optional<LLMParameters> parameters);

    // The decoding speed of the last request that reached its end.
    float decode_tokens_per_second() const;
    // The prefill speed of the last request that fed prompt tokens.
    float prompt_tokens_per_second() const;

    const LlamaCppConfig& config() const noexcept { return config_; }
    const OptimalParameters& optimal_parameters() const noexcept { return optimal_; }
    std::uint32_t n_ctx() const noexcept { return optimal_.n_ctx; }
    llama_rope_type rope_type() const noexcept { return rope_type_; }
    // Shared with the inference thread.
    const std::shared_ptr<llama_model>& model() const noexcept { return model_; }
    const std::shared_ptr<ProjectorSlot>& projector() const noexcept { return projector_; }
    const std::shared_ptr<Cp932BiasSlot>& cp932_bias() const noexcept { return cp932_bias_; }

    // Tokens of the text, begin-of-sequence included as the model requires.
    Result<std::size_t> get_token_length(std::string_view text) const;

    // Characters (not tokens) of the rendered chat prompt, every marker included.
    Result<std::size_t> token_length_with_message(std::span<const Message> messages,
                                                  std::string_view system, bool thinking) const;

  private:
    LlamaCppImpl(LlamaCppConfig config, OptimalParameters optimal,
                 std::shared_ptr<llama_model> model);

    void start_inference_thread(std::optional<GGMLDeviceInfo> device,
                                ContextFactory create_context);

    LlamaCppConfig config_;
    OptimalParameters optimal_;
    std::shared_ptr<llama_model> model_;
    std::shared_ptr<ProjectorSlot> projector_ = std::make_shared<ProjectorSlot>();
    std::shared_ptr<Cp932BiasSlot> cp932_bias_ = std::make_shared<Cp932BiasSlot>();
    std::shared_ptr<LlamaCppPerformance> performance_ = std::make_shared<LlamaCppPerformance>();
    llama_rope_type rope_type_;
    // Absent once the provider is being dropped.
    std::optional<rt::Sender<LocalLLMInferenceData>> requests_;
    // Awaits the inference thread.
    rt::JoinHandle<void> watcher_;
};

}  // namespace razuvod::engine::llm
