#pragma once

// Reading a member's value straight from the text with a TextCursor: the same value the tree's
// readers (json/record_form.hpp's read_value) give, or false where the cursor cannot vouch for
// it, and the caller reads the whole text through the tree. Scalars, optionals and lists are
// read here; a type reads itself with its `bool read_json_text(json::TextCursor&, T& out)`
// (records and tagged variants derive it from their forms); any other type's value is cut out
// of the text and read through a tree of its own. Include from .cpp files only.

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/container_traits.hpp"
#include "json/json_form.hpp"
#include "json/reader.hpp"
#include "json/scalar_readers.hpp"
#include "json/text_cursor.hpp"
#include "json/tree.hpp"

namespace razuvod::json {

template <class T>
ReadResult<T> read_value(const Tree& value);

// A type that reads itself from the text.
template <class T>
concept HasTextReader = requires(TextCursor& cursor, T& out) {
    { read_json_text(cursor, out) } -> std::same_as<bool>;
};

namespace detail {

template <class T>
constexpr bool reads_from_text() {
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, float> || IS_READ_INTEGER<T> || HasTextReader<T>) {
        return true;
    } else if constexpr (IS_OPTIONAL<T>) {
        return reads_from_text<typename T::value_type>();
    } else if constexpr (IS_VECTOR<T> && !std::is_same_v<T, std::vector<bool>>) {
        return reads_from_text<typename T::value_type>();
    } else {
        return false;
    }
}

// A whole number within T's range. The tree keeps a number with a fraction or an exponent as a
// float and a negative one (even -0) as signed, which the unsigned readers refuse; a number
// beyond 64 bits becomes a float as well.
template <class T>
bool read_integer_text(TextCursor& cursor, T& out) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (!cursor.whole_number(magnitude, negative) || !integer_fits<T>(magnitude, negative)) {
        return false;
    }
    out = static_cast<T>(negative ? std::uint64_t{0} - magnitude : magnitude);
    return true;
}

// Any number, as the tree's double (the nearest to the text) narrowed like read_f32.
inline bool read_float_text(TextCursor& cursor, float& out) {
    std::string_view token;
    if (!cursor.number_token(token)) {
        return false;
    }
    double number = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (error != std::errc() || end != token.data() + token.size()) {
        return false;
    }
    out = narrow_to_f32(number);
    return true;
}

// The T that `text` holds, read through a tree into `out`; false on any error.
template <class T>
bool read_tree_into(std::string_view text, const ReadOptions& options, T& out) {
    const auto tree = parse(text, options);
    if (!tree) {
        return false;
    }
    ReadResult<T> value = read_value<T>(*tree);
    if (!value) {
        return false;
    }
    out = std::move(*value);
    return true;
}

// The value's text, read through a tree of its own within the depth the whole text has left.
template <class T>
bool read_through_tree(TextCursor& cursor, T& out) {
    std::string_view text;
    return cursor.value_text(text) &&
           read_tree_into(text, ReadOptions{.max_depth = cursor.depth_left()}, out);
}

}  // namespace detail

// Whether the text route is worth taking for a value of type T as a whole: every part of it
// reads from the text without a tree.
template <class T>
inline constexpr bool READS_FROM_TEXT = detail::reads_from_text<T>();

// Reads a member's value into `out`; false where the tree is to read it.
template <class T>
bool read_text_value(TextCursor& cursor, T& out) {
    if constexpr (std::is_same_v<T, bool>) {
        if (cursor.take_literal("true")) {
            out = true;
            return true;
        }
        out = false;
        return cursor.take_literal("false");
    } else if constexpr (std::is_same_v<T, std::string>) {
        return cursor.string(out);
    } else if constexpr (detail::IS_READ_INTEGER<T>) {
        return detail::read_integer_text(cursor, out);
    } else if constexpr (std::is_same_v<T, float>) {
        return detail::read_float_text(cursor, out);
    } else if constexpr (IS_OPTIONAL<T>) {
        if (cursor.take_literal("null")) {
            out.reset();
            return true;
        }
        return read_text_value(cursor, out.emplace());
    } else if constexpr (IS_VECTOR<T> && !std::is_same_v<T, std::vector<bool>>) {
        if (!cursor.enter('[')) {
            return false;
        }
        out.clear();
        if (!cursor.take(']')) {
            do {
                if (!read_text_value(cursor, out.emplace_back())) {
                    return false;
                }
            } while (cursor.take(','));
            if (!cursor.take(']')) {
                return false;
            }
        }
        cursor.leave();
        return true;
    } else if constexpr (HasTextReader<T>) {
        return read_json_text(cursor, out);
    } else {
        return detail::read_through_tree(cursor, out);
    }
}

// Reads the T that the whole of `text` holds into `out` without a tree; false where the tree
// is to read it (for the value or for the error), `out` then holding what was read so far.
template <class T>
bool read_whole_text(std::string_view text, std::size_t max_depth, T& out) {
    TextCursor cursor(text, max_depth);
    return read_text_value(cursor, out) && cursor.at_end();
}

// The T that the whole of `text` holds, read without a tree; none where the tree is to read it.
template <class T>
std::optional<T> read_from_text(std::string_view text, std::size_t max_depth) {
    std::optional<T> value(std::in_place);
    if (!read_whole_text(text, max_depth, *value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace razuvod::json
