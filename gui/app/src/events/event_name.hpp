#pragma once

// The names an event takes from its payload type's name. The name is cut into words: a word
// starts at an upper-case letter that follows a lower-case one, and at the last upper-case
// letter of a run that a lower-case letter follows ("LLMStream" is "LLM" and "Stream").
//   event name:     the words in lower case joined by "-" ("llm-stream-event");
//   front-end key:  the words in lower camel case ("llmStreamEvent").

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::app::events {

namespace detail {

constexpr bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr char to_lower(char c) {
    return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char to_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether a new word starts at `at` (> 0).
constexpr bool starts_word(std::string_view name, std::size_t at) {
    if (!is_upper(name[at])) {
        return false;
    }
    if (!is_upper(name[at - 1])) {
        return true;
    }
    return at + 1 < name.size() && !is_upper(name[at + 1]);
}

constexpr std::size_t word_count(std::string_view name) {
    std::size_t count = name.empty() ? 0 : 1;
    for (std::size_t at = 1; at < name.size(); ++at) {
        count += starts_word(name, at) ? 1 : 0;
    }
    return count;
}

// Writes the event name of `type_name` to `out`, which holds its length.
constexpr void write_event_name(std::string_view type_name, char* out) {
    for (std::size_t at = 0; at < type_name.size(); ++at) {
        if (at > 0 && starts_word(type_name, at)) {
            *out++ = '-';
        }
        *out++ = to_lower(type_name[at]);
    }
}

// A type name given as a template argument: event_name<"LLMStreamEvent">().
template <std::size_t Size>
struct TypeNameLiteral {
    std::array<char, Size - 1> chars{};

    constexpr TypeNameLiteral(const char (&text)[Size]) {  // NOLINT(google-explicit-constructor)
        std::copy_n(text, Size - 1, chars.begin());
    }
    constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
};

template <TypeNameLiteral TypeName>
inline constexpr auto EVENT_NAME_CHARS = [] {
    constexpr std::string_view NAME = TypeName.view();
    std::array<char, NAME.size() + word_count(NAME) - 1> chars{};
    write_event_name(NAME, chars.data());
    return chars;
}();

}  // namespace detail

// The event name of a payload type, fixed when the program is built.
template <detail::TypeNameLiteral TypeName>
consteval std::string_view event_name() {
    return {detail::EVENT_NAME_CHARS<TypeName>.data(), detail::EVENT_NAME_CHARS<TypeName>.size()};
}

// The key under which the front-end's typed client addresses the event of `type_name`.
std::string frontend_key(std::string_view type_name);

}  // namespace razuvod::app::events

// Declares a payload type's names inside its definition: TYPE_NAME, the type's own name, and
// NAME, the event name made from it.
#define RZ_UI_EVENT_NAMES(Type)                          \
    static constexpr std::string_view TYPE_NAME = #Type; \
    static constexpr std::string_view NAME = ::razuvod::app::events::event_name<#Type>()
