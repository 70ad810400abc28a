#pragma once

#include <optional>
#include <vector>

namespace razuvod::json {

// Whether a field's type is an optional or a list, for code that describes or reads fields by
// their type.
template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

template <class T>
inline constexpr bool IS_VECTOR = false;
template <class T>
inline constexpr bool IS_VECTOR<std::vector<T>> = true;

}  // namespace razuvod::json
