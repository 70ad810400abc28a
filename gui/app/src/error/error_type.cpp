/*
 * Builds the front-end type description of Error from the table of error kinds.
 * Error::type_definition passes define_error to the type catalogue under a fixed identity.
 * define_error turns each table row into a variant, and describe_payload gives that variant the
 * shape its payload has in JSON. Descriptions of nested types come from the same catalogue, which
 * is passed down through each step.
 */
#include "error/engine_error.hpp"
#include "error/error.hpp"
#include "error/error_kinds.hpp"
#include "error/nested_error_kinds.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app {
namespace {

// Leaves the name unset, because a tuple's fields are told apart by position.
json::Field tuple_field(json::TypeDescription type) {
    return json::Field{.type = std::move(type)};
}

// The key "error" is shared by the payloads written as an object around a nested error.
json::Field error_field(json::TypeDescription type, std::string docs = {}) {
    return json::Field{.name = "error", .docs = std::move(docs), .type = std::move(type)};
}

// The variant's shape and fields as its JSON form has them.
void describe_payload(json::Variant& variant, kinds::PayloadType payload,
                      json::TypeCatalogue& catalogue) {
    using P = kinds::PayloadType;
    // There is no default case, so a new PayloadType needs its own case here; without one the
    // variant would keep its default shape and no fields.
    switch (payload) {
        case P::None:
            variant.shape = json::Shape::Unit;
            return;
        case P::IoError:
        case P::HttpError:
            // The variant stays a tuple with one skipped field instead of becoming a unit: the
            // kind does carry a payload, but its JSON form leaves it out.
            variant.shape = json::Shape::Tuple;
            variant.fields.push_back(json::Field{.attributes = json::FieldAttributes::skipped()});
            return;
        case P::Text:
            variant.shape = json::Shape::Tuple;
            variant.fields.push_back(tuple_field(json::string_type(catalogue)));
            return;
        case P::OutOfRange:
            variant.shape = json::Shape::Tuple;
            // Two positional fields make "details" a pair, so value 7 with length 5 is [7, 5].
            variant.fields.push_back(tuple_field(json::Primitive::U64));
            variant.fields.push_back(tuple_field(json::Primitive::U64));
            return;
        case P::AIModelType:
            variant.shape = json::Shape::Tuple;
            variant.fields.push_back(tuple_field(models::ai_model_type_type_definition(catalogue)));
            return;
        case P::AudioPlaybackSource:
            variant.shape = json::Shape::Record;
            variant.fields.push_back(
                error_field(audio_playback_source_error_type_definition(catalogue),
                            " ユーザーが確認すべき再生できない原因"));
            return;
        case P::SaveDirectory:
            // As a record, a missing folder reads {"type": "SaveDirectory", "details": {"error":
            // "NotFound"}}.
            variant.shape = json::Shape::Record;
            variant.fields.push_back(error_field(save_directory_error_type_definition(catalogue),
                                                 " ユーザーが確認すべき開けない原因"));
            return;
        case P::Engine:
            variant.shape = json::Shape::Record;
            variant.fields.push_back(error_field(engine::EngineError::type_definition(catalogue)));
            return;
    }
}

json::NamedType define_error(json::TypeCatalogue& catalogue) {
    json::NamedType entry;
    entry.name = "Error";
    entry.module_path = "razuvod_lib::error";
    entry.docs = " Razuvod GUIで発生するエラー";
    entry.location = json::SourceLocation::here(detail::ERROR_DECLARED_AT);
    json::Enumeration body;
    for (const kinds::KindDescriptor& kind : kinds::all()) {
        json::Variant variant;
        variant.name = kind.name;
        variant.docs = kind.doc;
        // Must run before the variant is moved into the body on the next line.
        describe_payload(variant, kind.payload, catalogue);
        body.variants.push_back(std::move(variant));
    }
    // These two keys have to match the ones the JSON writer of Error uses, since the front-end
    // tells variants apart by "type".
    body.representation = json::Representation::adjacent("type", "details");
    entry.body = std::move(body);
    return entry;
}

}  // namespace

// The identity string is the module path and name that define_error sets; change them together.
json::TypeDescription Error::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_lib::error::Error", &define_error);
}

}  // namespace razuvod::app
