#pragma once

// The catalogue's own entries for the standard generic types that every component's
// definitions share.

#include "json/types/type_catalogue.hpp"

namespace razuvod::json {

inline constexpr std::string_view STRING_TYPE_IDENTITY = "razuvod_json::String";
inline constexpr std::string_view LIST_TYPE_IDENTITY = "razuvod_json::List";

// Owned text: a reference to the entry "String", whose body is the string primitive.
TypeDescription string_type(TypeCatalogue& catalogue);

// A list of `element`: a reference to the generic entry "List<T>" with `element` as T.
TypeDescription list_type(TypeCatalogue& catalogue, TypeDescription element);

}  // namespace razuvod::json
