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

// An enumeration of unit variants with their doc texts (one per name), named `name` in the
// binding's module.
json::NamedType unit_enum_type(std::string_view name, std::string_view docs,
                               std::span<const std::string_view> names,
                               std::span<const std::string_view> variant_docs,
                               json::SourceLocation location);

}  // namespace razuvod::ggml::detail
