/*
 * Carries AIModelType through JSON, debug text and the front-end type description, with the
 * model's name as the form in each. Writing takes the name from the model table; reading passes
 * the string back through try_from, so both directions share one set of names. The json::As
 * overloads only forward to the named functions.
 */
#include "models/ai_model_type_json.hpp"

#include <string>

#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::models {
namespace {

json::NamedType define_ai_model_type(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "AIModelType";
    entry.module_path = "ai_models::models";
    entry.docs =
        " AIモデルの種類を表す列挙型\n"
        " 新たなAIモデルを追加する際には、ここに追加してください。";
    entry.location = json::SourceLocation::here();
    json::Enumeration enumeration;
    // The variants come from the model table, so a new model appears here without an edit.
    for (AIModelType model : ALL_AI_MODEL_TYPES) {
        enumeration.variants.push_back(
            json::Variant{.name = std::string(ai_model_type_name(model)),
                          .docs = " " + std::string(ai_model_type_description(model))});
    }
    entry.body = std::move(enumeration);
    return entry;
}

}  // namespace

void write_json(json::Writer& writer, AIModelType model) {
    writer.string(ai_model_type_name(model));
}

void to_json(json::Tree& tree, AIModelType model) {
    tree = json::string_value(ai_model_type_name(model));
}

json::ReadResult<AIModelType> ai_model_type_from_json(const json::Tree& value) {
    // The kind is checked first because the string access below needs a string value.
    if (!value.is_string()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "a string"));
    }
    auto model = try_from(value.get_ref<const std::string&>());
    if (!model) {
        // The parser's error is turned into a read error that keeps its text.
        return std::unexpected(
            json::ReadError(json::ReadErrorKind::InvalidValue, model.error().to_string()));
    }
    return *model;
}

json::ReadResult<AIModelType> read_json(const json::Tree& value, json::As<AIModelType>) {
    return ai_model_type_from_json(value);
}

void write_debug(std::string& out, AIModelType model) {
    out += ai_model_type_name(model);
}

json::TypeDescription ai_model_type_type_definition(json::TypeCatalogue& catalogue) {
    // The key is the entry's module_path and name joined by "::"; a change to one must be made in
    // the others.
    return catalogue.named("ai_models::models::AIModelType", &define_ai_model_type);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AIModelType>) {
    return ai_model_type_type_definition(catalogue);
}

}  // namespace razuvod::models
