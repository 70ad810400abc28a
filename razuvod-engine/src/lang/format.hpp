#pragma once

// Printing a Language with fmt: "{}" gives its name ("Japanese"), as does "{:?}".

#include <fmt/core.h>

#include <string_view>

#include "lang/language.hpp"

template <>
struct fmt::formatter<razuvod::engine::Language> : fmt::formatter<std::string_view> {
    // Accepts "?" (the debug form, which is the same text) besides the string options.
    constexpr auto parse(fmt::format_parse_context& context) {
        auto it = context.begin();
        if (it != context.end() && *it == '?') {
            ++it;
            if (it != context.end() && *it != '}') {
                context.on_error("a Language takes \"{}\" or \"{:?}\"");
            }
            return it;
        }
        return fmt::formatter<std::string_view>::parse(context);
    }

    template <typename FormatContext>
    auto format(razuvod::engine::Language language, FormatContext& context) const {
        return fmt::formatter<std::string_view>::format(razuvod::engine::language_name(language),
                                                        context);
    }
};
