/*
 * Reads the text variants of a segment or a whole transcript from JSON, writes the transcript kind
 * back, and describes both records and their type enum to the catalogue. Each from_json looks its
 * fields up by position, leaves the first five to read_common_fields and calls finish() before
 * building the record. RZ_TRY hands the first failure to the caller. The key arrays, the positions
 * used for reading and the catalogue's field lists must therefore stay in the same order.
 */
#include "transcribe/data/text_variant.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/data/record_type.hpp"

namespace razuvod::engine {
namespace {

// Used in both directions: text_variant_type_str indexes it with the enum value, and
// text_variant_type_from_json turns a position back into one. The order must therefore follow the
// enumerators.
constexpr std::array<std::string_view, 4> TYPE_NAMES = {"raw", "proofread", "translate", "manual"};

// Keys in field order; a transcription variant has the first five.
constexpr std::array<std::string_view, 6> SEGMENT_VARIANT_KEYS = {
    "type", "lang", "text", "modelName", "modelVersion", "quality"};
// The names stand at the same positions as in SEGMENT_VARIANT_KEYS, because read_common_fields
// uses positions 0 to 4 for either record.
constexpr std::array<std::string_view, 5> TRANSCRIPT_VARIANT_KEYS = {"type", "lang", "text",
                                                                     "modelName", "modelVersion"};

// The fields both variant records share.
struct CommonFields {
    // These defaults do not reach a caller: read_common_fields overwrites them or returns an
    // error.
    TextVariantType variant_type = TextVariantType::Raw;
    Language lang = Language::Unknown;
    std::string text{};
    std::optional<std::string> model_name{};
    std::optional<std::string> model_version{};
};

// Type, language and text are required; the model's name and version are optional. Fields are read
// in key order, so input with both a bad type and a bad language reports the type.
json::ReadResult<CommonFields> read_common_fields(const json::RecordFields& fields) {
    CommonFields common;

    // The inner RZ_TRY handles a missing key, the outer one a value that does not parse.
    common.variant_type = RZ_TRY(text_variant_type_from_json(*RZ_TRY(fields.required(0))));
    common.lang = RZ_TRY(language_from_json(*RZ_TRY(fields.required(1))));
    common.text = RZ_TRY(json::read_string(*RZ_TRY(fields.required(2))));
    common.model_name = RZ_TRY(json::read_optional(fields.optional(3), json::read_string));
    common.model_version = RZ_TRY(json::read_optional(fields.optional(4), json::read_string));
    return common;
}

// The lower-case rule turns "Raw" into "raw" and so on, giving the strings of TYPE_NAMES that the
// writer emits and the reader accepts.
json::NamedType define_text_variant_type(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "TextVariantType";
    entry.module_path = TRANSCRIBE_DATA_MODULE;
    entry.docs = " テキストバリアントの種類";
    entry.location = json::SourceLocation::here();
    entry.body = json::Enumeration{
        .variants = {json::Variant{.name = "Raw", .docs = " 未加工の文字起こし結果"},
                     json::Variant{.name = "Proofread", .docs = " 校正済みテキスト"},
                     json::Variant{.name = "Translate", .docs = " 翻訳テキスト"},
                     json::Variant{.name = "Manual", .docs = " 手動入力テキスト"}},
        .attributes = {.rename_all = json::RenameRule::LowerCase}};
    return entry;
}

// The fields both variant records declare, in order.
std::vector<json::Field> common_type_fields(json::TypeCatalogue& catalogue) {
    std::vector<json::Field> fields = {
        record_field("variant_type", " テキストの種類", text_variant_type_definition(catalogue)),
        record_field("lang", " テキストの言語", language_type_definition(catalogue)),
        record_field("text", " テキスト", json::string_type(catalogue)),
        record_field("model_name", " テキストを生成したモデルの名前",
                     json::TypeDescription::nullable(json::string_type(catalogue))),
        record_field("model_version", " テキストを生成したモデルのバージョン",
                     json::TypeDescription::nullable(json::string_type(catalogue))),
    };
    // The camel-case rule alone would publish this field as "variantType", while the JSON key is
    // "type". The rename addresses index 0, so variant_type must stay first in the list.
    fields[0].attributes.rename = "type";
    return fields;
}

json::NamedType define_segment_text_variant(json::TypeCatalogue& catalogue) {
    std::vector<json::Field> fields = common_type_fields(catalogue);
    // Appended after the five shared fields, so it takes position 5, as in SEGMENT_VARIANT_KEYS.
    fields.push_back(record_field("quality", " テキストの品質スコア",
                                  json::TypeDescription::nullable(json::Primitive::F32)));
    return record_type({.name = "SegmentTextVariantV1",
                        .module_path = TRANSCRIBE_DATA_MODULE,
                        .docs = " セグメント単位のテキストバリアント（校正・翻訳など）",
                        .serialised_name = "SegmentTextVariant"},
                       std::move(fields));
}

// Uses the shared fields as they are; a quality score belongs to segment variants alone.
json::NamedType define_transcript_text_variant(json::TypeCatalogue& catalogue) {
    return record_type({.name = "TranscriptTextVariantV1",
                        .module_path = TRANSCRIBE_DATA_MODULE,
                        .docs = " 文字起こし全体単位のテキストバリアント（校正・翻訳など）",
                        .serialised_name = "TranscriptTextVariant"},
                       common_type_fields(catalogue));
}

}  // namespace

// Expects one of the four declared values, since the number is used as an index without a check.
std::string_view text_variant_type_str(TextVariantType type) {
    return TYPE_NAMES[static_cast<std::size_t>(type)];
}

void write_json(json::Writer& writer, TextVariantType type) {
    writer.string(text_variant_type_str(type));
}

// Tells two failures apart: a value such as 3 is an invalid type, while a string such as "draft"
// is an unknown variant, reported with the accepted names. Matching is exact, so "Raw" is refused.
json::ReadResult<TextVariantType> text_variant_type_from_json(const json::Tree& value) {
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "enum TextVariantType"));
    }
    const auto& text = value.get_ref<const std::string&>();
    const auto found = std::ranges::find(TYPE_NAMES, std::string_view(text));
    if (found == TYPE_NAMES.end()) {
        return std::unexpected(json::unknown_variant(text, TYPE_NAMES));
    }
    // The distance from the start is the enum value: "translate" is found at index 2 and becomes
    // the enumerator numbered 2.
    return static_cast<TextVariantType>(found - TYPE_NAMES.begin());
}

json::TypeDescription text_variant_type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(TRANSCRIBE_DATA_MODULE, "TextVariantType"),
                           &define_text_variant_type);
}

// Error texts use the published name without "V1", as the catalogue does.
json::ReadResult<SegmentTextVariantV1> SegmentTextVariantV1::from_json(const json::Tree& value) {
    const json::RecordFields fields = RZ_TRY(json::record_fields(
        value, "struct SegmentTextVariant", SEGMENT_VARIANT_KEYS, json::ArrayForm::Accepted));
    CommonFields common = RZ_TRY(read_common_fields(fields));
    const std::optional<float> quality =
        RZ_TRY(json::read_optional(fields.optional(5), json::read_f32));
    // Comes after the last field and before the record is built, so a failure here discards the
    // values already read.
    RZ_TRY(fields.finish());
    // The strings are moved out of `common`, which must not be read after this point.
    return SegmentTextVariantV1{.variant_type = common.variant_type,
                                .lang = common.lang,
                                .text = std::move(common.text),
                                .model_name = std::move(common.model_name),
                                .model_version = std::move(common.model_version),
                                .quality = quality};
}

json::TypeDescription SegmentTextVariantV1::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(TRANSCRIBE_DATA_MODULE, "SegmentTextVariantV1"),
                           &define_segment_text_variant);
}

void TranscriptTextVariantV1::write_json(json::Writer& writer) const {
    writer.begin_object().key("type");
    // The engine:: prefix is needed because the member write_json hides the free overloads of the
    // same name inside this method.
    engine::write_json(writer, variant_type);
    writer.key("lang");
    engine::write_json(writer, lang);
    writer.key("text").string(text).key("modelName");
    // A missing model name is written as null, not left out, so the object has the same five keys
    // for each variant and fits the nullable type in the definition.
    if (model_name) {
        writer.string(*model_name);
    } else {
        writer.null();
    }
    writer.key("modelVersion");
    if (model_version) {
        writer.string(*model_version);
    } else {
        writer.null();
    }
    writer.end_object();
}

json::ReadResult<TranscriptTextVariantV1> TranscriptTextVariantV1::from_json(
    const json::Tree& value) {
    const json::RecordFields fields = RZ_TRY(json::record_fields(
        value, "struct TranscriptTextVariant", TRANSCRIPT_VARIANT_KEYS, json::ArrayForm::Accepted));
    // The five shared fields are the whole record here, so finish() can follow at once.
    CommonFields common = RZ_TRY(read_common_fields(fields));
    RZ_TRY(fields.finish());
    return TranscriptTextVariantV1{.variant_type = common.variant_type,
                                   .lang = common.lang,
                                   .text = std::move(common.text),
                                   .model_name = std::move(common.model_name),
                                   .model_version = std::move(common.model_version)};
}

json::TypeDescription TranscriptTextVariantV1::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(TRANSCRIBE_DATA_MODULE, "TranscriptTextVariantV1"),
                           &define_transcript_text_variant);
}

}  // namespace razuvod::engine
