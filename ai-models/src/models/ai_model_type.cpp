/*
 * Turns AIModelType values into text and text back into values, and sorts the models into groups.
 * One table holds a row per model, found by using the enum value as the index; the name,
 * description and group queries all read that row. Parsing runs the other way: it searches the
 * same rows for the text, then a second table of older spellings, which nothing else here
 * consults.
 */
#include "models/ai_model_type.hpp"

#include <utility>

namespace razuvod::models {
namespace {

// Neither is_transcription_model nor is_llm_model matches Translation, so both answer false for
// the two translation models.
enum class Group : std::uint8_t { Transcription, Llm, Translation };

// A row belongs to its model by position alone, so it must stand where the enum has its value. A
// surplus row fails to compile, but a shortfall leaves rows with empty text at the end. The group
// is kept per row because the groups are not contiguous: Llm rows stand at 6 to 12 and again at 15
// to 18.
struct ModelForms {
    std::string_view name;
    std::string_view description;
    Group group;
};

// Indexed by the numeric value.
constexpr std::array<ModelForms, AI_MODEL_TYPE_COUNT> FORMS = {{
    {"TranscribeHighPrecision", "Whisper Large V3", Group::Transcription},
    {"TranscribeHighPrecisionTurbo", "Whisper Large V3 Turbo", Group::Transcription},
    {"TranscribeParakeetJa", "Parakeet TDT CTC 0.6B (日本語専用)", Group::Transcription},
    {"TranscribeCohereMultilingual", "Cohere Transcribe ONNX INT8", Group::Transcription},
    {"TranscribeLightWeight", "Whisper Small", Group::Transcription},
    {"TranscribeLightWeightJa", "Reason Speech K2", Group::Transcription},
    {"LLMQwen3_30BA3BInstruct2507", "Qwen3-30B-A3B-Instruct-2507 (GGUF)", Group::Llm},
    {"LLMGptOss20b", "GPT-OSS 20B (GGUF)", Group::Llm},
    {"LLMQwen3_4BInstruct2507", "Qwen3-4B-Instruct-2507 (GGUF)", Group::Llm},
    {"LLMQwen3_1_7B", "Qwen3-1.7B (GGUF)", Group::Llm},
    {"LLMQwen3_5_4B", "Qwen3.5 4B", Group::Llm},
    {"LLMQwen3_6_35BA3B", "Qwen3.6 35B A3B", Group::Llm},
    {"LLMLightWeightJa", "TinySwallow 1.5B Instruct", Group::Llm},
    {"TranslateGemmaX2_28_2B", "Gemma X2 28.2B (GGUF)", Group::Translation},
    {"TranslateGemma4B", "TranslateGemma 4B (GGUF)", Group::Translation},
    {"Gemma4_26B_A4B_IT", "Gemma4 26B A4B it (GGUF)", Group::Llm},
    {"Gemma4_12B_IT", "Gemma4 12B it (GGUF)", Group::Llm},
    {"Gemma4_E4B_IT", "Gemma4 E4B it (GGUF)", Group::Llm},
    {"Gemma4_E2B_IT", "Gemma4 E2B it (GGUF)", Group::Llm},
}};

// Names of earlier versions, still found in settings files and arguments.
constexpr std::pair<std::string_view, AIModelType> OLDER_NAMES[] = {
    {"LargeV3", AIModelType::TranscribeHighPrecision},
    {"HighPrecision", AIModelType::TranscribeHighPrecision},
    {"LargeV3Turbo", AIModelType::TranscribeHighPrecisionTurbo},
    {"HighPrecisionTurbo", AIModelType::TranscribeHighPrecisionTurbo},
    {"ParakeetTdtCtc0_6BJa", AIModelType::TranscribeParakeetJa},
    {"CohereTranscribeMultilingual", AIModelType::TranscribeCohereMultilingual},
    {"Small", AIModelType::TranscribeLightWeight},
    {"LightWeight", AIModelType::TranscribeLightWeight},
    {"LightWeightJa", AIModelType::TranscribeLightWeightJa},
    {"ORTReasonSpeechK2", AIModelType::TranscribeLightWeightJa},
};

// There is no bounds check: the value must be below AI_MODEL_TYPE_COUNT.
const ModelForms& forms(AIModelType model) {
    return FORMS[static_cast<std::size_t>(model)];
}

}  // namespace

const std::array<AIModelType, AI_MODEL_TYPE_COUNT> ALL_AI_MODEL_TYPES = [] {
    std::array<AIModelType, AI_MODEL_TYPE_COUNT> all{};
    // Casting the counter, 0 to 18, relies on the enumerators keeping their default numbering
    // without gaps.
    for (std::size_t i = 0; i < AI_MODEL_TYPE_COUNT; ++i) {
        all[i] = static_cast<AIModelType>(i);
    }
    return all;
}();

std::string_view ai_model_type_name(AIModelType model) {
    return forms(model).name;
}

std::string_view ai_model_type_description(AIModelType model) {
    return forms(model).description;
}

bool is_transcription_model(AIModelType model) {
    return forms(model).group == Group::Transcription;
}

bool is_llm_model(AIModelType model) {
    return forms(model).group == Group::Llm;
}

void VariantNotFound::write_text(std::string& out) const {
    out += "Matching variant not found";
}

void VariantNotFound::write_debug(std::string& out) const {
    out += "VariantNotFound";
}

// "LargeV3" matches no row, then matches an older spelling and gives TranscribeHighPrecision.
// Writing that value back yields the current name, so older spellings are read but not written.
std::expected<AIModelType, VariantNotFound> try_from(std::string_view text) {
    for (std::size_t i = 0; i < AI_MODEL_TYPE_COUNT; ++i) {
        if (FORMS[i].name == text) {
            return static_cast<AIModelType>(i);
        }
    }
    for (const auto& [older, model] : OLDER_NAMES) {
        if (older == text) {
            return model;
        }
    }
    return std::unexpected(VariantNotFound());
}

}  // namespace razuvod::models
