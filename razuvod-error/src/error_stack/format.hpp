#pragma once

// fmt support: "{}" writes the text form, "{:?}" the debug form, of an ErrorStack or of any
// error object. Include it only where fmt is used (it pulls in fmt's headers).

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <type_traits>

#include "error_stack/error_stack.hpp"

namespace razuvod::detail {

struct ErrorFormatSpec {
    bool debug = false;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '?') {
            debug = true;
            ++it;
        }
        if (it != ctx.end() && *it != '}') {
            ctx.on_error("an error takes \"{}\" or \"{:?}\"");
        }
        return it;
    }

    template <class Value, class Context>
    auto write(const Value& value, Context& ctx) const {
        std::string out;
        if (debug) {
            value.write_debug(out);
        } else {
            value.write_text(out);
        }
        return std::copy(out.begin(), out.end(), ctx.out());
    }
};

}  // namespace razuvod::detail

template <>
struct fmt::formatter<razuvod::ErrorStack> : razuvod::detail::ErrorFormatSpec {
    template <class Context>
    auto format(const razuvod::ErrorStack& stack, Context& ctx) const {
        return write(stack, ctx);
    }
};

template <class E>
struct fmt::formatter<E, char, std::enable_if_t<std::is_base_of_v<razuvod::ErrorObject, E>>>
    : razuvod::detail::ErrorFormatSpec {
    template <class Context>
    auto format(const E& error, Context& ctx) const {
        return write(error, ctx);
    }
};
