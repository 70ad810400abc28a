#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace razuvod::rag {

// An enumeration's stored text forms, one pair per value.
template <class E>
using TextForms = std::span<const std::pair<E, std::string_view>>;

// The text form of `value`; `fallback` for a value without one.
template <class E>
std::string_view text_form_of(TextForms<E> forms, E value, std::string_view fallback) {
    for (const auto& [known, form] : forms) {
        if (known == value) {
            return form;
        }
    }
    return fallback;
}

// The value whose text form is exactly `text`.
template <class E>
std::optional<E> value_of_text_form(TextForms<E> forms, std::string_view text) {
    for (const auto& [value, form] : forms) {
        if (form == text) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace razuvod::rag
