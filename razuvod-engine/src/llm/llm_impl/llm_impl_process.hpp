#pragma once

#include <memory>
#include <string>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_impl/stream_with_reset.hpp"
#include "llm/llm_state.hpp"
#include "llm/process/client/llm_client.hpp"
#include "llm/process/client/llm_client_options.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm {

// The application's facade of one model: every operation goes to the model's LLM worker
// through its client. Streams never fail to start; whatever goes wrong arrives as their error
// items. The state is Running while one of its streams is open (see StreamActivity).
class LLMImplProcess final : public LLMImpl {
  public:
    // `state` is a clone of the LLM loop's state sender. The client is shared with the
    // streaming tasks; the worker stops when the last handle goes.
    LLMImplProcess(process::LLMClient client, rt::WatchSender<LLMState> state);

    Result<ChoiceStream> stream_prompt(CompletionRequest request) override;
    Result<TextStream> translate_stream(Language from, Language to, std::string text) override;
    // Stops the worker in the client's GPU queue place; starts none.
    Result<void> close() override;

    Result<std::string> template_model_name() override;
    Result<std::uint64_t> max_context_length() override;
    Result<std::optional<std::uint64_t>> token_length(std::string_view text) override;
    Result<std::optional<std::uint64_t>> token_length_with_message(
        std::span<const Message> messages, std::string_view system_prompt, bool think) override;

    // A handle of the facade's client.
    process::LLMClient client() const { return client_; }

  private:
    process::LLMClient client_;
    std::shared_ptr<StreamActivity> activity_;
};

// The model start of the application: a worker client labelled with the model file's name
// (the template model name when the path has no file name that is UTF-8 text), the facade
// around it, and the worker initialised with the configuration. A failure drops the half-built
// facade and with it the client.
Result<std::unique_ptr<LLMImpl>> new_process(LlamaCppConfig config, std::string template_model_name,
                                             rt::WatchSender<LLMState> state,
                                             process::LLMClientOptions options = {});

}  // namespace razuvod::engine::llm
