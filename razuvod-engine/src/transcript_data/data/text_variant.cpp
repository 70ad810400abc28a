/*
 * Converts alternative texts and their kind between C++ and JSON. The kind is an enumeration
 * handled by hand through a table of names, which serves both directions. The two variant records
 * use constexpr forms built by one shared template, and the json helpers reach the kind through
 * its own overloads when they process a record's first field.
 */
#include "transcript_data/data/text_variant.hpp"

#include <algorithm>
#include <array>

#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "transcript_data/data/module_paths.hpp"

namespace razuvod::engine {
namespace {

// Indexed by the enumerator's value, so the order must match the declaration of TextVariantType.
// Swapping two entries would silently change the meaning of stored and exchanged texts.
constexpr std::array<std::string_view, 4> TYPE_NAMES = {"raw", "proofread", "translate", "manual"};

// The form of a variant record: the fields both variants share, then `more`.
template <class Variant, class... More>
constexpr auto variant_form(json::RecordDescription description,
                            json::RecordField<Variant, More>... more) {
    // The explicit key "type" replaces the one derived from the member name. The shared fields
    // come first, and since the array form is read by position, their order is part of the format.
    return json::record_form<Variant>(
        description,
        json::field("variant_type", &Variant::variant_type, " テキストの種類", {.key = "type"}),
        json::field("lang", &Variant::lang, " テキストの言語"),
        json::field("text", &Variant::text, " テキスト"),
        json::field("model_name", &Variant::model_name, " テキストを生成したモデルの名前"),
        json::field("model_version", &Variant::model_version,
                    " テキストを生成したモデルのバージョン"),
        more...);
}

// The quality score follows the five shared fields, which makes it the sixth value in the array
// form.
constexpr auto SEGMENT_VARIANT_FORM = variant_form<SegmentTextVariantV1>(
    {.name = "SegmentTextVariantV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " セグメント単位のテキストバリアント（校正・翻訳など）",
     .serialised_name = "SegmentTextVariant"},
    json::field("quality", &SegmentTextVariantV1::quality, " テキストの品質スコア"));

constexpr auto TRANSCRIPT_VARIANT_FORM = variant_form<TranscriptTextVariantV1>(
    {.name = "TranscriptTextVariantV1",
     .module_path = TRANSCRIBE_DATA_MODULE,
     .docs = " 文字起こし全体単位のテキストバリアント（校正・翻訳など）",
     .serialised_name = "TranscriptTextVariant"});

json::NamedType define_text_variant_type(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "TextVariantType";
    entry.module_path = TRANSCRIBE_DATA_MODULE;
    entry.docs = " テキストバリアントの種類";
    entry.location = json::SourceLocation::here();
    // The variants are named as in C++, and the lower-case rule turns them into the strings of
    // TYPE_NAMES: "Proofread" becomes "proofread". A new kind must be added to the enumeration,
    // that table and this list.
    entry.body = json::Enumeration{
        .variants = {json::Variant{.name = "Raw", .docs = " 未加工の文字起こし結果"},
                     json::Variant{.name = "Proofread", .docs = " 校正済みテキスト"},
                     json::Variant{.name = "Translate", .docs = " 翻訳テキスト"},
                     json::Variant{.name = "Manual", .docs = " 手動入力テキスト"}},
        .attributes = {.rename_all = json::RenameRule::LowerCase}};
    return entry;
}

}  // namespace

std::string_view text_variant_type_str(TextVariantType type) {
    // The index is not range-checked, so the argument must be one of the declared enumerators; a
    // number cast from elsewhere has to be validated first.
    return TYPE_NAMES[static_cast<std::size_t>(type)];
}

void write_json(json::Writer& writer, TextVariantType type) {
    writer.string(text_variant_type_str(type));
}

json::ReadResult<TextVariantType> read_json(const json::Tree& value, json::As<TextVariantType>) {
    // The type is tested first because the string reference taken below requires a string; a
    // number or null ends here with an invalid-type error.
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "enum TextVariantType"));
    }
    const auto& text = value.get_ref<const std::string&>();
    const auto found = std::ranges::find(TYPE_NAMES, std::string_view(text));
    if (found == TYPE_NAMES.end()) {
        return std::unexpected(json::unknown_variant(text, TYPE_NAMES));
    }
    // The position in the table is the enumerator's value: "translate" is found at index 2 and
    // becomes Translate. "Raw" with a capital matches nothing and has already failed above.
    return static_cast<TextVariantType>(found - TYPE_NAMES.begin());
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<TextVariantType>) {
    // The catalogue receives an identity made of module path and name, together with the function
    // that builds the entry. Both must use the same path and name as that function.
    return catalogue.named(json::type_identity(TRANSCRIBE_DATA_MODULE, "TextVariantType"),
                           &define_text_variant_type);
}

json::ReadResult<SegmentTextVariantV1> read_json(const json::Tree& value,
                                                 json::As<SegmentTextVariantV1>) {
    return json::read_record<SEGMENT_VARIANT_FORM>(value);
}

json::TypeDescription SegmentTextVariantV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SEGMENT_VARIANT_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptTextVariantV1& variant) {
    json::write_record<TRANSCRIPT_VARIANT_FORM>(writer, variant);
}

json::ReadResult<TranscriptTextVariantV1> read_json(const json::Tree& value,
                                                    json::As<TranscriptTextVariantV1>) {
    return json::read_record<TRANSCRIPT_VARIANT_FORM>(value);
}

json::TypeDescription TranscriptTextVariantV1::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TRANSCRIPT_VARIANT_FORM>(catalogue);
}

}  // namespace razuvod::engine
