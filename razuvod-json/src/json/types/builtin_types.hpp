#pragma once

// The catalogue's own entries for the standard generic types that every component's
// definitions share.

#include "json/types/type_catalogue.hpp"

namespace razuvod::json {

inline constexpr std::string_view STRING_TYPE_IDENTITY = "razuvod_json::String";
inline constexpr std::string_view LIST_TYPE_IDENTITY = "razuvod_json::List";
inline constexpr std::string_view RESULT_TYPE_IDENTITY = "razuvod_json::Result";

// Owned text: a reference to the entry "String", whose body is the string primitive.
TypeDescription string_type(TypeCatalogue& catalogue);

// A list of `element`: a reference to the generic entry "List<T>" with `element` as T.
TypeDescription list_type(TypeCatalogue& catalogue, TypeDescription element);

// The outcome of a call that answers `value` or fails with `error`: a reference to the generic
// entry "Result<T, E>". Its body is the object the front-end's client makes of the answer,
// {"status": "ok", "data": T} or {"status": "error", "error": E}.
TypeDescription result_type(TypeCatalogue& catalogue, TypeDescription value, TypeDescription error);

}  // namespace razuvod::json
