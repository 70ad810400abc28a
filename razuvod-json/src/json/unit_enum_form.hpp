#pragma once

// An enumeration whose values carry nothing, written as the JSON string of the value's name:
// its one list of names, from which its writer, reader, debug form and front-end type definition
// are derived. Include from the enumeration's .cpp file only.
//
//     enum class Mode : std::uint8_t { VectorOnly, Hybrid };
//     constexpr json::UnitVariant MODES[] = {{"VectorOnly", " …"}, {"Hybrid", " …"}};
//     constexpr json::UnitEnumForm MODE_FORM = {
//         .name = "Mode", .module_path = "…", .docs = " …", .variants = MODES,
//         .names = json::RenameRule::CamelCase};
//
// The JSON form of Mode::Hybrid is then "hybrid".

#include <cstddef>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"
#include "json/types/named_type.hpp"
#include "json/types/rename_rule.hpp"
#include "json/types/type_catalogue.hpp"

namespace razuvod::json {

class Writer;

struct UnitVariant {
    // The declared (PascalCase) name.
    std::string_view name;
    std::string_view docs = {};
    // The JSON string when the rename rule does not give it ("meetingRecord" under LowerCase).
    std::string_view rename = {};
};

struct UnitEnumForm {
    std::string_view name;
    std::string_view module_path = {};
    std::string_view docs = {};
    // In the order of the enumeration's values.
    std::span<const UnitVariant> variants = {};
    // How declared names become JSON strings.
    RenameRule names = RenameRule::None;
    std::source_location location = std::source_location::current();
};

// The JSON string of variant `index`.
std::string unit_variant_text(const UnitEnumForm& form, std::size_t index);
void write_unit_variant(Writer& writer, const UnitEnumForm& form, std::size_t index);
// The position of the variant a JSON string names, matched exactly: "unknown variant `{text}`,
// expected one of …" for another text, "invalid type: …, expected variant identifier" for a
// value that is not a string.
ReadResult<std::size_t> read_unit_variant(const Tree& value, const UnitEnumForm& form);
// The type definition's entry: an enumeration of unit variants under the form's rename rule.
NamedType unit_enum_entry(const UnitEnumForm& form);

template <const UnitEnumForm& Form>
NamedType define_unit_enum(TypeCatalogue& /*catalogue*/) {
    return unit_enum_entry(Form);
}

// A reference to the enumeration's catalogue entry, registered on first use.
template <const UnitEnumForm& Form>
TypeDescription unit_enum_type_definition(TypeCatalogue& catalogue) {
    return catalogue.named(type_identity(Form.module_path, Form.name), &define_unit_enum<Form>);
}

}  // namespace razuvod::json
