#pragma once

// Reading a value of type T from JSON text as read_value reads it (T's read_json, or a list of
// such values), errors placed in the text.
// Include from .cpp files only (it includes the tree).

#include <optional>
#include <string_view>
#include <utility>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"
#include "json/reader.hpp"
#include "json/record_form.hpp"
#include "json/text_readers.hpp"
#include "json/tree.hpp"

namespace razuvod::json {

// The options a type's text is parsed with: its own `static const ReadOptions&
// read_options()` where it declares one (a record with a map in which repeated keys keep the
// later member), else the defaults.
template <class T>
const ReadOptions& read_options_for() {
    if constexpr (requires { T::read_options(); }) {
        return T::read_options();
    } else {
        static const ReadOptions defaults{};
        return defaults;
    }
}

// The T that `text` holds, or the first error: the text's own syntax and duplicate-member errors,
// or T's reader error, with the line and column of the value it concerns (the start of the
// object that lacks a field, of the member whose value is wrong, …).
//
// A type whose parts all read straight from the text (json/text_readers.hpp) is read so first,
// without a tree; the tree reads the text where that route does not vouch for the value.
template <class T>
ReadResult<T> read_text(std::string_view text,
                        const ReadOptions& options = read_options_for<T>()) {
    if constexpr (READS_FROM_TEXT<T>) {
        // Repeated keys that a root map keeps are the tree's to resolve.
        if (options.root_maps.empty()) {
            if (std::optional<T> value = read_from_text<T>(text, options.max_depth)) {
                return std::move(*value);
            }
        }
    }
    const Tree tree = RZ_TRY(parse(text, options));
    ReadResult<T> value = read_value<T>(tree);
    if (value) {
        return value;
    }
    // Reads again from a tree that knows where its values start: the reader is deterministic,
    // and a successful read pays nothing for the positions.
    const LocatedTree located = *parse_located(text, options);
    ReadError error = read_value<T>(located.root()).error();
    located.locate(error);
    error.value = nullptr;
    return std::unexpected(std::move(error));
}

// Reads the value read_text gives into `out`, straight into place where the text route takes
// it; false where read_text gives an error, `out` then holding any part that was read.
template <class T>
bool read_text_into(std::string_view text, T& out,
                    const ReadOptions& options = read_options_for<T>()) {
    if constexpr (READS_FROM_TEXT<T>) {
        if (options.root_maps.empty() && read_whole_text(text, options.max_depth, out)) {
            return true;
        }
    }
    return detail::read_tree_into(text, options, out);
}

}  // namespace razuvod::json
