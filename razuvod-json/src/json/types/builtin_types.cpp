/*
 * Builds the catalogue entries for text, lists and call outcomes, and the references that other
 * definitions use to point at them. Each public function hands the catalogue an identity key, a
 * define function and, for the generic entries, the arguments for that use. The define functions
 * describe the type once in terms of its parameters, so concrete element types appear only in the
 * references.
 */
#include "json/types/builtin_types.hpp"

#include <utility>

namespace razuvod::json {
namespace {

constexpr std::string_view MODULE_PATH = "razuvod_json";

// Leaves the identity field empty; the key travels separately, as the first argument string_type
// gives to named().
NamedType define_string(TypeCatalogue& /*catalogue*/) {
    NamedType entry;
    entry.name = "String";
    entry.module_path = MODULE_PATH;
    entry.location = SourceLocation::here();
    entry.body = TypeDescription(Primitive::String);
    return entry;
}

NamedType define_list(TypeCatalogue& /*catalogue*/) {
    NamedType entry;
    entry.name = "List";
    entry.module_path = MODULE_PATH;
    entry.generic_parameters = {"T"};
    entry.location = SourceLocation::here();
    // The name here must match the one in generic_parameters, as the body refers to its parameter
    // by name alone.
    entry.body = TypeDescription::list(TypeDescription::generic("T"));
    return entry;
}

// One variant of Result: a record with a single field holding the generic parameter.
Variant result_variant(std::string name, std::string field, std::string parameter) {
    Variant variant;
    variant.name = std::move(name);
    variant.shape = Shape::Record;
    variant.fields = {
        Field{.name = std::move(field), .type = TypeDescription::generic(std::move(parameter))}};
    return variant;
}

NamedType define_result(TypeCatalogue& /*catalogue*/) {
    NamedType entry;
    entry.name = "Result";
    entry.module_path = MODULE_PATH;
    entry.generic_parameters = {"T", "E"};
    entry.location = SourceLocation::here();
    // The variants set no rename of their own, so LowerCase decides the tag's value: "Ok" is
    // written as "ok" under "status", beside "data".
    entry.body = Enumeration{
        .variants = {result_variant("Ok", "data", "T"), result_variant("Error", "error", "E")},
        .representation = Representation::internal("status"),
        .attributes = {.rename_all = RenameRule::LowerCase},
    };
    return entry;
}

}  // namespace

TypeDescription string_type(TypeCatalogue& catalogue) {
    return catalogue.named(STRING_TYPE_IDENTITY, &define_string);
}

TypeDescription list_type(TypeCatalogue& catalogue, TypeDescription element) {
    std::vector<TypeDescription> arguments;
    arguments.push_back(std::move(element));
    return catalogue.named(LIST_TYPE_IDENTITY, &define_list, std::move(arguments));
}

TypeDescription result_type(TypeCatalogue& catalogue, TypeDescription value,
                            TypeDescription error) {
    // The order must follow generic_parameters, T then E; swapped arguments would still compile,
    // since both have the same type.
    std::vector<TypeDescription> arguments;
    arguments.push_back(std::move(value));
    arguments.push_back(std::move(error));
    return catalogue.named(RESULT_TYPE_IDENTITY, &define_result, std::move(arguments));
}

}  // namespace razuvod::json
