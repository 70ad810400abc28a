#pragma once

// The JSON form of the bench module's unit enumerations: the value's name, each value with its
// doc text in the front-end's typed bindings. Include from .cpp files only.

#include <array>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::app::bench {

struct UnitEnumForm {
    std::string_view name;
    std::string_view module_path;
    std::string_view docs;
    // Value names and their doc texts, in value order.
    std::span<const std::string_view> names;
    std::span<const std::string_view> value_docs;
};

template <class Enum>
void write_unit_enum(json::Writer& writer, const UnitEnumForm& form, Enum value) {
    writer.string(form.names[static_cast<std::size_t>(value)]);
}

template <const UnitEnumForm& Form>
json::NamedType define_unit_enum(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = Form.name;
    entry.module_path = Form.module_path;
    entry.docs = Form.docs;
    entry.location = json::SourceLocation::here(std::source_location::current());
    json::Enumeration body;
    for (std::size_t i = 0; i < Form.names.size(); ++i) {
        body.variants.push_back(json::Variant{.name = std::string(Form.names[i]),
                                              .docs = std::string(Form.value_docs[i])});
    }
    entry.body = std::move(body);
    return entry;
}

template <const UnitEnumForm& Form>
json::TypeDescription unit_enum_type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(Form.module_path, Form.name),
                           &define_unit_enum<Form>);
}

}  // namespace razuvod::app::bench
