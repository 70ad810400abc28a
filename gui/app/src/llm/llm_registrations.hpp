#pragma once

// The language models that get an LLM loop at start-up, in registration order, each with the
// model family that selects its prompt format and sampling defaults.

#include <array>
#include <filesystem>

#include "engine/event_loop/llm/llm_config.hpp"
#include "error_stack/result.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::llm {

using engine::llm::LlamaCppParameter;
using models::AIModelType;

struct LlmRegistration {
    AIModelType kind;
    LlamaCppParameter family;
};

// Every language model of the catalogue; the speech models get no loop.
inline constexpr std::array<LlmRegistration, 13> LLM_REGISTRATIONS = {{
    {AIModelType::LLMLightWeightJa, LlamaCppParameter::TinySwallowInstruct},
    {AIModelType::LLMQwen3_1_7B, LlamaCppParameter::Qwen3_1_7B},
    {AIModelType::LLMQwen3_4BInstruct2507, LlamaCppParameter::Qwen3_4BInstruct2507},
    {AIModelType::LLMQwen3_30BA3BInstruct2507, LlamaCppParameter::Qwen3_30BA3BInstruct2507},
    {AIModelType::LLMQwen3_5_4B, LlamaCppParameter::Qwen3_5_4B},
    {AIModelType::LLMQwen3_6_35BA3B, LlamaCppParameter::Qwen3_6_35BA3B},
    {AIModelType::LLMGptOss20b, LlamaCppParameter::GptOss20b},
    {AIModelType::Gemma4_26B_A4B_IT, LlamaCppParameter::Gemma4_26B_A4B_IT},
    {AIModelType::Gemma4_12B_IT, LlamaCppParameter::Gemma4_12B_IT},
    {AIModelType::Gemma4_E4B_IT, LlamaCppParameter::Gemma4_E4B_IT},
    {AIModelType::Gemma4_E2B_IT, LlamaCppParameter::Gemma4_E2B_IT},
    {AIModelType::TranslateGemmaX2_28_2B, LlamaCppParameter::GemmaX2_28},
    {AIModelType::TranslateGemma4B, LlamaCppParameter::TranslateGemma4B},
}};

// The loop configuration of a registered model: its files in the data directory's models
// folder (the multimodal projector only for a vision model; nothing checked on disk), its
// family, no device and the provider's default cache types, labelled with the kind's name.
// Fails only when the built-in catalogue lists no model file for the kind.
Result<engine::LLMConfig> llm_config(const LlmRegistration& registration,
                                     const std::filesystem::path& data_dir,
                                     Location where = std::source_location::current());

}  // namespace razuvod::app::llm
