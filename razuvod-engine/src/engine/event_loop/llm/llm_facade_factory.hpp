#pragma once

#include <functional>
#include <memory>
#include <string>

#include "error_stack/result.hpp"
#include "llm/llm_impl/llm_impl.hpp"
#include "llm/llm_state.hpp"
#include "llm/process/client/llm_client_options.hpp"
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {

// Builds the facade of a started model from the provider configuration; the facade reports
// its streams through `state`. A failure leaves nothing running.
using LLMFacadeFactory = std::function<Result<std::unique_ptr<llm::LLMImpl>>(
    llm::LlamaCppConfig config, rt::WatchSender<llm::LLMState> state,
    std::string template_model_name)>;

// The application's model start: a worker process per model, with the client's `options`.
LLMFacadeFactory process_facade_factory(llm::process::LLMClientOptions options = {});

}  // namespace razuvod::engine
