#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error_stack/error_object.hpp"

// Kept light: the engine names AIModelType in widely included headers. The JSON and front-end
// forms are in "models/ai_model_type_json.hpp".
namespace razuvod::models {

// Every AI model the system can download and run. Every list of models follows this order.
enum class AIModelType : std::uint8_t {
    TranscribeHighPrecision,
    TranscribeHighPrecisionTurbo,
    TranscribeParakeetJa,
    TranscribeCohereMultilingual,
    TranscribeLightWeight,
    TranscribeLightWeightJa,
    LLMQwen3_30BA3BInstruct2507,
    LLMGptOss20b,
    LLMQwen3_4BInstruct2507,
    LLMQwen3_1_7B,
    LLMQwen3_5_4B,
    LLMQwen3_6_35BA3B,
    LLMLightWeightJa,
    TranslateGemmaX2_28_2B,
    TranslateGemma4B,
    Gemma4_26B_A4B_IT,
    Gemma4_12B_IT,
    Gemma4_E4B_IT,
    Gemma4_E2B_IT,
};

inline constexpr std::size_t AI_MODEL_TYPE_COUNT = 19;

// Every value, in order.
extern const std::array<AIModelType, AI_MODEL_TYPE_COUNT> ALL_AI_MODEL_TYPES;

// The value's name ("TranscribeHighPrecision"): its display, debug and JSON form.
std::string_view ai_model_type_name(AIModelType model);

// The description shown with the value in the front-end ("Whisper Large V3").
std::string_view ai_model_type_description(AIModelType model);

// The speech-to-text models, in order.
bool is_transcription_model(AIModelType model);
// The language models that the LLM list offers (the two translation models are not among them).
bool is_llm_model(AIModelType model);

// Text that names no model: "Matching variant not found".
class VariantNotFound final : public ErrorObject {
  public:
    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;
};

// Exactly one of the 19 names or of the older names that settings and arguments may still
// carry ("LargeV3", "Small", ...), case-sensitive, nothing trimmed.
std::expected<AIModelType, VariantNotFound> try_from(std::string_view text);

}  // namespace razuvod::models
