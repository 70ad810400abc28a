#pragma once

// Whether JSON text is exactly what the writer (json/writer.hpp) writes for some value of a
// type: compact, every member in field order, strings escaped and numbers formatted as the
// writer does it. Such text reads back to that value and writes again to itself, so it can be
// kept as it stands (json/verbatim.hpp). The checks only scan: nothing is decoded or stored.
//
// Scalars, optionals and lists are checked here; a type checks itself with its
// `bool check_written_text(json::WrittenScan& scan, json::As<T>)` (records and tagged variants
// derive it from their forms). Include from .cpp files only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/container_traits.hpp"
#include "json/json_form.hpp"
#include "json/text_cursor.hpp"

namespace razuvod::json {

// A scan over text: each check moves `at` past what it takes.
struct WrittenScan {
    const char* at;
    const char* end;
    // The nesting the text's reader still accepts from here.
    std::size_t depth_left;

    // Takes `piece` when the text goes on with it; inline, so a constant piece is compared as
    // a constant.
    [[gnu::always_inline]] bool take(std::string_view piece) {
        if (static_cast<std::size_t>(end - at) < piece.size() ||
            !detail::same_bytes(at, piece.data(), piece.size())) {
            return false;
        }
        at += piece.size();
        return true;
    }
    bool take(char c) {
        if (at == end || *at != c) {
            return false;
        }
        ++at;
        return true;
    }
    // Takes the bracket that opens an array or object within the nesting limit; leave() when it
    // is closed.
    bool enter(char bracket) {
        if (depth_left == 0 || !take(bracket)) {
            return false;
        }
        --depth_left;
        return true;
    }
    void leave() { ++depth_left; }
};

// A type that checks its own written form.
template <class T>
concept HasWrittenCheck = requires(WrittenScan& scan) {
    { check_written_text(scan, As<T>{}) } -> std::same_as<bool>;
};

namespace detail {

// A string as the writer escapes it: well-formed UTF-8, the quotation mark, the reverse solidus
// and the control characters escaped, each in the one form the writer gives it.
bool check_written_string(WrittenScan& scan);
// A finite float in its shortest round-trip text, read as the readers read it.
bool check_written_float(WrittenScan& scan);
// An integer as the writer formats it (no leading zero, no "-0"), as its magnitude and sign;
// false beyond 64 bits.
bool check_written_integer(WrittenScan& scan, std::uint64_t& magnitude, bool& negative);

template <class T>
inline constexpr bool ALWAYS_FALSE = false;

}  // namespace detail

// Takes the written form of a T; false where the text goes on with anything else.
template <class T>
bool check_written_value(WrittenScan& scan) {
    if constexpr (std::is_same_v<T, bool>) {
        return scan.take("true") || scan.take("false");
    } else if constexpr (std::is_same_v<T, std::string>) {
        return detail::check_written_string(scan);
    } else if constexpr (detail::IS_READ_INTEGER<T>) {
        std::uint64_t magnitude = 0;
        bool negative = false;
        return detail::check_written_integer(scan, magnitude, negative) &&
               detail::integer_fits<T>(magnitude, negative);
    } else if constexpr (std::is_same_v<T, float>) {
        return detail::check_written_float(scan);
    } else if constexpr (IS_OPTIONAL<T>) {
        return scan.take("null") || check_written_value<typename T::value_type>(scan);
    } else if constexpr (IS_VECTOR<T> && !std::is_same_v<T, std::vector<bool>>) {
        if (!scan.enter('[')) {
            return false;
        }
        if (!scan.take(']')) {
            do {
                if (!check_written_value<typename T::value_type>(scan)) {
                    return false;
                }
            } while (scan.take(','));
            if (!scan.take(']')) {
                return false;
            }
        }
        scan.leave();
        return true;
    } else if constexpr (HasWrittenCheck<T>) {
        return check_written_text(scan, As<T>{});
    } else {
        static_assert(detail::ALWAYS_FALSE<T>, "the type has no check of its written form");
    }
}

}  // namespace razuvod::json
