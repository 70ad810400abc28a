#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "llm/provider/llama_cpp/llama_cpp_config.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::engine {

// The model kind that keys the engine's LLM loops.
using models::AIModelType;

// A model run locally by the LLM worker.
struct LocalLLM {
    // Sent to the worker when the model starts; its device is the loop's latest choice.
    llm::LlamaCppConfig provider_config;
    // Selects the model's prompt templates; also labels the worker client when the model
    // file's name is no UTF-8 text.
    std::string template_model_name;

    bool operator==(const LocalLLM&) const = default;
};

// The configuration an LLM loop is created with.
struct LLMConfig {
    std::variant<LocalLLM> value;

    LocalLLM& local() { return std::get<LocalLLM>(value); }
    const LocalLLM& local() const { return std::get<LocalLLM>(value); }

    bool operator==(const LLMConfig&) const = default;
};

// The display form of every configuration: "LocalLLM".
std::string_view display_name(const LLMConfig& config);

}  // namespace razuvod::engine
