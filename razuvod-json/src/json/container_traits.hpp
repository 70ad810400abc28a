#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace razuvod::json {

// Whether a field's type is an optional, a list or a map keyed by text, for code that describes or reads fields by
// their type.
template <class T>
inline constexpr bool IS_OPTIONAL = false;
template <class T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;

template <class T>
inline constexpr bool IS_VECTOR = false;
template <class T>
inline constexpr bool IS_VECTOR<std::vector<T>> = true;

template <class T>
inline constexpr bool IS_STRING_MAP = false;
template <class T>
inline constexpr bool IS_STRING_MAP<std::map<std::string, T>> = true;

}  // namespace razuvod::json
