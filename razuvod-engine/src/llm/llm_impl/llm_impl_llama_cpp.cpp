/*
 * Puts a loaded llama.cpp provider behind the LLMImpl interface. The factory loads the model,
 * reports the load through the state sender, then moves provider and sender into the facade.
 * Prompt streams pass the provider's items on as they are, while translation streams go through a
 * filter that leaves only answer text. Streams are pulled: work on an item happens in the
 * consumer's next() call, and no readiness source is offered.
 */
#include "llm/llm_impl/llm_impl_llama_cpp.hpp"

#include <utility>

#include "llm/provider/llama_cpp/llama_impl.hpp"

namespace razuvod::engine::llm {
namespace {

class LlamaCppLLM final : public LLMImpl {
  public:
    LlamaCppLLM(std::unique_ptr<LlamaCppImpl> provider, rt::WatchSender<LLMState> state,
                std::string template_model_name)
        : provider_(std::move(provider)),
          state_(std::move(state)),
          template_model_name_(std::move(template_model_name)) {}

    Result<ChoiceStream> stream_prompt(CompletionRequest request) override {
        // std::function needs a copyable callable, so the closure shares ownership of the stream
        // instead of holding it by value; the stream lives until the pulled stream drops its
        // function.
        auto stream =
            std::make_shared<CompletionStream>(RZ_TRY(provider_->stream(std::move(request))));
        return pulled_stream<StreamingChoice>([stream]() { return stream->next(); });
    }

    Result<TextStream> translate_stream(Language from, Language to, std::string text) override {
        RZ_TRY(check_translation_target(to));
        return translation_answer_stream(
            RZ_TRY(provider_->translate_stream(from, to, text, std::nullopt)));
    }

    Result<void> close() override { return {}; }

    Result<std::string> template_model_name() override { return template_model_name_; }

    Result<std::uint64_t> max_context_length() override { return provider_->n_ctx(); }

    Result<std::optional<std::uint64_t>> token_length(std::string_view text) override {
        return counted(provider_->get_token_length(text));
    }

    Result<std::optional<std::uint64_t>> token_length_with_message(
        std::span<const Message> messages, std::string_view system_prompt, bool think) override {
        return counted(provider_->token_length_with_message(messages, system_prompt, think));
    }

  private:
    // A count that failed is an absent count, not a failed request.
    static std::optional<std::uint64_t> counted(const Result<std::size_t>& count) {
        if (!count) {
            return std::nullopt;
        }
        return *count;
    }

    std::unique_ptr<LlamaCppImpl> provider_;
    // The worker's server marks the model Running while one of its streams lives.
    rt::WatchSender<LLMState> state_;
    std::string template_model_name_;
};

}  // namespace

// Loops inside one pull so that a thinking piece never surfaces as an empty item: for thinking
// "a", then answer "b", the first next() returns "b". The end of the pieces ends the text stream
// too.
TextStream translation_answer_stream(std::function<std::optional<Result<LLMGeneration>>()> pieces) {
    return pulled_stream<std::string>(
        [pieces = std::move(pieces)]() -> std::optional<Result<std::string>> {
            for (;;) {
                std::optional<Result<LLMGeneration>> piece = pieces();
                if (!piece) {
                    return std::nullopt;
                }
                if (!*piece) {
                    // An error is handed on as an item and does not mark the stream as ended; a
                    // further next() asks the source again.
                    return std::unexpected(std::move(piece->error()).add_caller());
                }
                if (!(*piece)->is_thinking) {
                    return std::move((*piece)->text);
                }
            }
        });
}

LLMFactory llama_cpp_llm_factory() {
    return [](LlamaCppConfig config, rt::WatchSender<LLMState> state,
              std::string template_model_name) -> Result<std::unique_ptr<LLMImpl>> {
        // Remembered so that a failed load puts back the state seen before it: NotStarted goes to
        // Loading and returns to NotStarted, not to Ready.
        const LLMState before = state.get();
        state.send(LLMState::Loading);
        auto provider = LlamaCppImpl::create(std::move(config));
        if (!provider) {
            state.send(before);
            return std::unexpected(std::move(provider.error()).add_caller());
        }
        // Sent before the sender is moved into the facade on the next line; afterwards this local
        // no longer owns it.
        state.send(LLMState::Ready);
        return std::make_unique<LlamaCppLLM>(std::move(*provider), std::move(state),
                                             std::move(template_model_name));
    };
}

}  // namespace razuvod::engine::llm
