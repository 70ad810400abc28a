#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "llm/completion.hpp"
#include "llm/llm_state.hpp"
#include "llm/message.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "runtime/watch.hpp"

// The operations the worker's request server calls on its loaded model.
namespace razuvod::engine::llm::process {

// Each call gives the next item, none once the stream has ended. Dropping it gives the
// generation up.
using ChoiceStream = std::function<std::optional<Result<StreamingChoice>>()>;
using TextStream = std::function<std::optional<Result<std::string>>()>;

class LLMImpl {
  public:
    virtual ~LLMImpl() = default;

    virtual Result<ChoiceStream> stream_prompt(CompletionRequest request) = 0;
    virtual Result<TextStream> translate_stream(Language from, Language to, std::string text) = 0;
    // The template model name given at initialisation.
    virtual Result<std::string> template_model_name() = 0;
    // The loaded model's context size.
    virtual Result<std::uint64_t> max_context_length() = 0;
    // Absent when the text could not be counted.
    virtual Result<std::optional<std::uint64_t>> token_length(std::string_view text) = 0;
    virtual Result<std::optional<std::uint64_t>> token_length_with_message(
        std::span<const Message> messages, std::string_view system_prompt, bool think) = 0;
};

// Loads the model of an InitializeLlamaCpp request and builds the LLM around it; the LLM
// reports its lifecycle through `state`.
using LLMFactory = std::function<Result<std::unique_ptr<LLMImpl>>(
    LlamaCppConfig config, rt::WatchSender<LLMState> state, std::string template_model_name)>;

// The llama.cpp provider.
LLMFactory llama_cpp_llm_factory();

}  // namespace razuvod::engine::llm::process
