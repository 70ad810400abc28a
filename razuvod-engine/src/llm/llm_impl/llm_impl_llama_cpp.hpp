#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_state.hpp"
#include "llm/provider/llama_cpp/generation_event.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "runtime/watch.hpp"

// The worker's facade over its loaded llama.cpp model.
namespace razuvod::engine::llm {

// Loads the model of an InitializeLlamaCpp request and builds the facade around it; the
// facade reports its lifecycle through `state`.
using LLMFactory = std::function<Result<std::unique_ptr<LLMImpl>>(
    LlamaCppConfig config, rt::WatchSender<LLMState> state, std::string template_model_name)>;

// The llama.cpp provider.
LLMFactory llama_cpp_llm_factory();

// The answer text of a local translation: each answer piece's text in order; thinking pieces
// give nothing; an error item gets this facade's location.
TextStream translation_answer_stream(std::function<std::optional<Result<LLMGeneration>>()> pieces);

}  // namespace razuvod::engine::llm
