#pragma once

// Shared by the JSON forms of the binding's enumerations, which are written as their bare
// variant names.

#include <cstddef>
#include <span>
#include <string_view>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"
#include "json/types/named_type.hpp"

namespace razuvod::ggml::detail {

// The position of `value`'s name among `names`: "unknown variant" listing the names for any
// other text, "invalid type: …, expected variant identifier" for a value that is not a string.
json::ReadResult<std::size_t> read_unit_variant(const json::Tree& value,
                                                std::span<const std::string_view> names);

// The position of a variant given by its name as a string or as an object with exactly one
// member, the name, whose value is null ({"Cpu": null}). An unknown name is "unknown variant";
// an object with no member or several is "invalid value: map, expected map with a single
// key"; a member value other than null "invalid type: …, expected unit"; any other value
// "invalid type: …, expected string or map".
json::ReadResult<std::size_t> read_unit_variant_or_map(const json::Tree& value,
                                                       std::span<const std::string_view> names);

// An enumeration of unit variants with their doc texts (one per name), named `name` in the
// binding's module.
json::NamedType unit_enum_type(std::string_view name, std::string_view docs,
                               std::span<const std::string_view> names,
                               std::span<const std::string_view> variant_docs,
                               json::SourceLocation location);

}  // namespace razuvod::ggml::detail
