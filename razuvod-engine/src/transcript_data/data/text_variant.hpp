#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_form.hpp"
#include "lang/language.hpp"

namespace razuvod::engine {

// The kind of an alternative text of a segment or transcription.
enum class TextVariantType : std::uint8_t {
    Raw,        // the unprocessed recognition result
    Proofread,  // proofread text
    Translate,  // translated text
    Manual,     // text entered by hand
};

// "raw", "proofread", "translate", "manual": the JSON form and the database "type" column.
std::string_view text_variant_type_str(TextVariantType type);

void write_json(json::Writer& writer, TextVariantType type);

// Exactly one of the four strings, case-sensitive; another text is an "unknown variant" error
// naming it and listing the four.
json::ReadResult<TextVariantType> read_json(const json::Tree& value, json::As<TextVariantType>);

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<TextVariantType>);

// An alternative text of one segment. Read from the front-end; never written as JSON.
struct SegmentTextVariantV1 {
    TextVariantType variant_type = TextVariantType::Raw;
    Language lang = Language::Unknown;
    std::string text{};
    std::optional<std::string> model_name{};
    std::optional<std::string> model_version{};
    std::optional<float> quality{};

    bool operator==(const SegmentTextVariantV1&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// An object with "type", "lang" and "text" required and "modelName", "modelVersion" and
// "quality" absent or null for none (unknown keys ignored), or an array of the six values in
// that order. `value` comes from json::parse(), which refuses duplicate members.
json::ReadResult<SegmentTextVariantV1> read_json(const json::Tree& value,
                                                 json::As<SegmentTextVariantV1>);

// An alternative text of one whole transcription.
struct TranscriptTextVariantV1 {
    TextVariantType variant_type = TextVariantType::Raw;
    Language lang = Language::Unknown;
    std::string text{};
    std::optional<std::string> model_name{};
    std::optional<std::string> model_version{};

    bool operator==(const TranscriptTextVariantV1&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"type","lang","text","modelName","modelVersion"}
void write_json(json::Writer& writer, const TranscriptTextVariantV1& variant);

// As the segment's variant, without "quality"; an array form has five values.
json::ReadResult<TranscriptTextVariantV1> read_json(const json::Tree& value,
                                                    json::As<TranscriptTextVariantV1>);

}  // namespace razuvod::engine
