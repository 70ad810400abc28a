/*
 * Checks how model names are parsed, how they travel through JSON and the front-end type, and what
 * the catalogue commands list. Parsing is tested first on plain text and then through
 * ai_model_type_from_json, where the same failure message has to come back with an error kind. The
 * command tests compare names in order, so a reordered enum fails them as surely as a missing
 * model.
 */
#include "models/ai_model_type.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "models/ai_model_type_json.hpp"
#include "models/model_commands.hpp"

namespace razuvod::models {
namespace {

using M = AIModelType;

// Comparing names instead of enum values lets a failed list comparison print readable text.
std::vector<std::string> names(const std::vector<AIModelType>& models) {
    std::vector<std::string> out;
    for (AIModelType model : models) {
        out.emplace_back(ai_model_type_name(model));
    }
    return out;
}

// Older names are accepted as input only: several lead to one value, as LargeV3 and HighPrecision
// both give TranscribeHighPrecision, so the mapping cannot be run backwards.
TEST(AIModelTypeParse, EveryNameAndOlderNameParsesToItsCurrentValue) {
    for (AIModelType model : ALL_AI_MODEL_TYPES) {
        // The whole result is compared with a value, so a parse error fails here without a
        // separate has_value check.
        EXPECT_EQ(try_from(ai_model_type_name(model)), model);
    }
    const std::pair<const char*, AIModelType> older[] = {
        {"LargeV3", M::TranscribeHighPrecision},
        {"HighPrecision", M::TranscribeHighPrecision},
        {"LargeV3Turbo", M::TranscribeHighPrecisionTurbo},
        {"HighPrecisionTurbo", M::TranscribeHighPrecisionTurbo},
        {"ParakeetTdtCtc0_6BJa", M::TranscribeParakeetJa},
        {"CohereTranscribeMultilingual", M::TranscribeCohereMultilingual},
        {"Small", M::TranscribeLightWeight},
        {"LightWeight", M::TranscribeLightWeight},
        {"LightWeightJa", M::TranscribeLightWeightJa},
        {"ORTReasonSpeechK2", M::TranscribeLightWeightJa},
    };
    for (const auto& [text, model] : older) {
        EXPECT_EQ(try_from(text), model) << text;
    }
}

// Matching is exact: a change of case, a space at either end, empty text and the descriptive title
// are each refused rather than normalised.
TEST(AIModelTypeParse, OtherTextMatchesNoVariant) {
    for (const char* text : {"transcribehighprecision", " TranscribeHighPrecision",
                             "TranscribeHighPrecision ", "", "Whisper Large V3", "largev3"}) {
        const auto parsed = try_from(text);
        // Has to stop the test, because error() may only be read when there is no value.
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error().to_string(), "Matching variant not found");
    }
}

// Reading and then writing replaces an older name, so data holding LargeV3 comes out as
// TranscribeHighPrecision.
TEST(AIModelTypeJson, AnOlderNameIsReadAndWrittenBackUnderTheCurrentName) {
    const auto model = ai_model_type_from_json(nlohmann::json("LargeV3"));
    ASSERT_TRUE(model.has_value());
    std::string text;
    json::Writer writer(text);
    write_json(writer, *model);
    EXPECT_EQ(text, R"("TranscribeHighPrecision")");
    // The nlohmann conversion is a second way out, separate from json::Writer, and has to give the
    // same bare string.
    EXPECT_EQ(nlohmann::json(M::Gemma4_E2B_IT), nlohmann::json("Gemma4_E2B_IT"));
}

// The kind tells right type with unknown text (InvalidValue) from wrong type (InvalidType). The
// number 0 is refused even though it could pass for an enum index.
TEST(AIModelTypeJson, AnUnknownNameIsAValueErrorAndANumberATypeError) {
    const auto unknown = ai_model_type_from_json(nlohmann::json("Whisper Large V3"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, json::ReadErrorKind::InvalidValue);
    EXPECT_EQ(unknown.error().message, "Matching variant not found");

    const auto number = ai_model_type_from_json(nlohmann::json(0));
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().kind, json::ReadErrorKind::InvalidType);
    EXPECT_EQ(number.error().message, "invalid type: integer `0`, expected a string");
}

TEST(AIModelTypeJson, TheFrontEndTypeIsAUnionOfTheNamesWithTheirDescriptions) {
    json::TypeCatalogue catalogue;
    // Registers the definition in the empty catalogue, so it has to run before find.
    ai_model_type_type_definition(catalogue);
    const json::NamedType* entry = catalogue.find("ai_models::models::AIModelType");
    ASSERT_NE(entry, nullptr);
    // std::get throws if the body is not an Enumeration, which also fails the test.
    const auto& variants = std::get<json::Enumeration>(entry->body).variants;
    ASSERT_EQ(variants.size(), AI_MODEL_TYPE_COUNT);
    EXPECT_EQ(variants.front().name, "TranscribeHighPrecision");
    // The leading space is part of the expected description.
    EXPECT_EQ(variants.front().docs, " Whisper Large V3");
    EXPECT_EQ(variants[2].docs, " Parakeet TDT CTC 0.6B (日本語専用)");
    EXPECT_EQ(variants.back().name, "Gemma4_E2B_IT");
}

// The lists hold 6 and 11 of the 19 models; the two translation models belong to neither.
TEST(ModelCommands, ListTheTranscriptionAndLanguageModelsInOrder) {
    EXPECT_EQ(names(model_get_transcription_variants()),
              (std::vector<std::string>{"TranscribeHighPrecision", "TranscribeHighPrecisionTurbo",
                                        "TranscribeParakeetJa", "TranscribeCohereMultilingual",
                                        "TranscribeLightWeight", "TranscribeLightWeightJa"}));
    EXPECT_EQ(names(model_get_llm_variants()),
              (std::vector<std::string>{
                  "LLMQwen3_30BA3BInstruct2507", "LLMGptOss20b", "LLMQwen3_4BInstruct2507",
                  "LLMQwen3_1_7B", "LLMQwen3_5_4B", "LLMQwen3_6_35BA3B", "LLMLightWeightJa",
                  "Gemma4_26B_A4B_IT", "Gemma4_12B_IT", "Gemma4_E4B_IT", "Gemma4_E2B_IT"}));
}

// The loop covers the full enum rather than the language models alone, so a speech or translation
// model that gained a projector would fail here too.
TEST(ModelCommands, OnlyTheSixModelsWithAProjectorTakeImages) {
    std::vector<std::string> vision;
    for (AIModelType model : ALL_AI_MODEL_TYPES) {
        if (model_is_vision_capable(model)) {
            vision.emplace_back(ai_model_type_name(model));
        }
    }
    EXPECT_EQ(vision,
              (std::vector<std::string>{"LLMQwen3_5_4B", "LLMQwen3_6_35BA3B", "Gemma4_26B_A4B_IT",
                                        "Gemma4_12B_IT", "Gemma4_E4B_IT", "Gemma4_E2B_IT"}));
}

}  // namespace
}  // namespace razuvod::models
