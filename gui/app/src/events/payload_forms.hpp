#pragma once

// The shapes the payload types share besides records (json/record_form.hpp): unit enumerations
// written as their variant names, and wrappers of one value written as that value. Include
// from the payload types' .cpp files only.
//
//     constexpr TypeHeader TRANSCRIBER_STATUS{"TranscriberStatus", "
//     文字起こしの状態を表す列挙体"}; constexpr std::array<std::string_view, 5>
//     TRANSCRIBER_STATUS_NAMES = {"Ready", …}; … unit_enum_type_definition<TRANSCRIBER_STATUS,
//     TRANSCRIBER_STATUS_NAMES>(catalogue)

#include <array>
#include <cstddef>
#include <source_location>
#include <string_view>

#include "json/record_form.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::app::events {

inline constexpr std::string_view EVENTS_MODULE = "razuvod_lib::events";

// A named type's name, doc text and module.
struct TypeHeader {
    std::string_view name;
    std::string_view docs;
    std::string_view module_path = EVENTS_MODULE;
};

// An entry with the header's parts and no body yet.
inline json::NamedType header_entry(const TypeHeader& header, std::source_location where) {
    json::NamedType entry;
    entry.name = header.name;
    entry.module_path = header.module_path;
    entry.docs = header.docs;
    entry.location = json::SourceLocation::here(where);
    return entry;
}

// Writes the enumeration value `value` as its name among `names`.
template <std::size_t N, class Enum>
void write_variant_name(json::Writer& writer, const std::array<std::string_view, N>& names,
                        Enum value) {
    writer.string(names[static_cast<std::size_t>(value)]);
}

template <const TypeHeader& Header, const auto& Names>
json::NamedType define_unit_enum(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry = header_entry(Header, std::source_location::current());
    json::Enumeration body;
    for (const std::string_view name : Names) {
        body.variants.push_back(json::Variant{.name = std::string(name)});
    }
    entry.body = std::move(body);
    return entry;
}

// A unit enumeration whose variants carry no doc texts, by reference.
template <const TypeHeader& Header, const auto& Names>
json::TypeDescription unit_enum_type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(Header.module_path, Header.name),
                           &define_unit_enum<Header, Names>);
}

template <const TypeHeader& Header, json::TypeDescription (*DescribeInner)(json::TypeCatalogue&)>
json::NamedType define_wrapper(json::TypeCatalogue& catalogue) {
    json::NamedType entry = header_entry(Header, std::source_location::current());
    entry.body = json::Structure{.shape = json::Shape::Tuple,
                                 .fields = {json::Field{.type = DescribeInner(catalogue)}}};
    return entry;
}

// A wrapper of one unnamed value, by reference: a structure with one unnamed field.
template <const TypeHeader& Header, json::TypeDescription (*DescribeInner)(json::TypeCatalogue&)>
json::TypeDescription wrapper_type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(Header.module_path, Header.name),
                           &define_wrapper<Header, DescribeInner>);
}

// The unit value (the empty tuple).
inline json::TypeDescription unit_type(json::TypeCatalogue& /*catalogue*/) {
    return json::TypeDescription::unit();
}

// A field whose value may be null in the front-end's description of the type.
template <json::TypeDescription (*DescribeInner)(json::TypeCatalogue&)>
json::TypeDescription nullable_type(json::TypeCatalogue& catalogue) {
    return json::TypeDescription::nullable(DescribeInner(catalogue));
}

}  // namespace razuvod::app::events
