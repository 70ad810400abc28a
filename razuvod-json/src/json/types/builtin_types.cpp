#include "json/types/builtin_types.hpp"

#include <utility>

namespace razuvod::json {
namespace {

constexpr std::string_view MODULE_PATH = "razuvod_json";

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
    entry.body = TypeDescription::list(TypeDescription::generic("T"));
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

}  // namespace razuvod::json
