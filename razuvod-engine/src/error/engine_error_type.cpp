/*
 * Builds the description of EngineError from which the front-end type is generated.
 * EngineError::type_definition asks the catalogue for the type by its identity and hands it a
 * builder function. The builder fills in the name, docs and location, then walks the table of
 * kinds: a row becomes a variant, and a payload field becomes a typed field or a skipped one. The
 * same catalogue is passed down to the field types, so that named types such as AudioSpec are
 * described through it too.
 */
#include "audio_format/sample.hpp"
#include "error/engine_error.hpp"
#include "error/engine_error_kinds.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"

namespace razuvod::engine {
namespace {

// Spells the entry's module path and name from define_engine_error, joined by "::"; keep the three
// in step when renaming.
constexpr std::string_view IDENTITY = "razuvod_engine::error::EngineError";

// One doc line per entry; joined by line feeds.
constexpr std::string_view DOC_LINES[] = {
    " RazuvodEngineで生じるエラー",
    "",
    " フロントエンド向けに生成される型定義では、アプリケーションのエラー型 `Error` と",
    " 名前が衝突しないよう、この型を `Error` ではなく `EngineError` と名付けています。",
    " シリアライズ時の名前だけを変えても、エクスポーターは型自身の識別子を型名に使うため",
    " 生成される型名には届きません。そのため型そのものが `EngineError` の名前を持ちます。",
    " 既存コードの互換のため [`Error`] エイリアスを併せて公開しています。",
};

// The line feed goes in front of an entry, except the first, so the text has none at its end. The
// empty second entry gives two line feeds in a row, which is a blank line after the title.
std::string joined_doc() {
    std::string doc;
    for (std::size_t i = 0; i < std::size(DOC_LINES); ++i) {
        if (i > 0) {
            doc += '\n';
        }
        doc += DOC_LINES[i];
    }
    return doc;
}

// The switch has no default, so a compiler can warn when a shape is added to the table but not
// here; the last return only serves values outside the enumeration.
json::Shape shape_of(kinds::Shape shape) {
    switch (shape) {
        case kinds::Shape::Unit:
            return json::Shape::Unit;
        case kinds::Shape::Tuple:
            return json::Shape::Tuple;
        case kinds::Shape::Record:
            return json::Shape::Record;
    }
    return json::Shape::Unit;
}

// The description of a field's type; none for a value without a JSON form.
std::optional<json::TypeDescription> description_of(ValueType type,
                                                    json::TypeCatalogue& catalogue) {
    // The types that end in nullopt must be the ones for which has_json_form returns false, or the
    // generated type would disagree with that rule.
    switch (type) {
        case ValueType::Text:
            return json::string_type(catalogue);
        case ValueType::StaticText:
            return json::Primitive::String;
        case ValueType::Size:
            return json::Primitive::Usize;
        case ValueType::U32:
            return json::Primitive::U32;
        case ValueType::I32:
            return json::Primitive::I32;
        case ValueType::OptionalI32:
            return json::TypeDescription::nullable(json::Primitive::I32);
        case ValueType::AudioFormat:
            return type_definition(catalogue, json::As<AudioFormat>{});
        case ValueType::AudioSpec:
            return AudioSpec::type_definition(catalogue);
        case ValueType::SharedIoError:
        case ValueType::SharedHttpError:
        case ValueType::SourceLocation:
        case ValueType::PlatformError:
        case ValueType::MarkdownDiagnostic:
            return std::nullopt;
    }
    return std::nullopt;
}

json::Enumeration define_body(json::TypeCatalogue& catalogue) {
    json::Enumeration body;
    for (const kinds::KindDescriptor& row : kinds::all()) {
        json::Variant variant;
        variant.name = row.name;
        variant.docs = row.doc;
        variant.shape = shape_of(row.shape);
        for (const kinds::FieldDescriptor& declared : row.fields()) {
            json::Field field;
            field.name = declared.name;
            field.docs = declared.doc;
            field.type = description_of(declared.type, catalogue);
            // A field without a JSON form stays in the variant and is marked as skipped, so the
            // variant keeps its declared fields in their order.
            if (!field.type) {
                field.attributes = json::FieldAttributes::skipped();
            }
            variant.fields.push_back(std::move(field));
        }
        body.variants.push_back(std::move(variant));
    }
    // The variant name goes under "type" and its payload beside it under "details".
    body.representation = json::Representation::adjacent("type", "details");
    return body;
}

json::NamedType define_engine_error(json::TypeCatalogue& catalogue) {
    json::NamedType entry;
    entry.name = "EngineError";
    entry.module_path = "razuvod_engine::error";
    entry.docs = joined_doc();
    entry.location = json::SourceLocation::here(detail::ENGINE_ERROR_DECLARED_AT);
    entry.body = define_body(catalogue);
    return entry;
}

}  // namespace

json::TypeDescription EngineError::type_definition(json::TypeCatalogue& catalogue) {
    // The builder is passed, not called, so the catalogue decides when it runs.
    return catalogue.named(IDENTITY, &define_engine_error);
}

}  // namespace razuvod::engine
