/*
 * Reads single JSON values strictly: the type is checked first, and a mismatch becomes an error
 * value naming what was found and what was expected. Strings and numbers are not converted into
 * each other.
 */
#include "ggml_util/json_values.hpp"

#include "json/tree.hpp"

namespace razuvod::engine::detail {

json::ReadResult<std::string> read_string(const json::Tree& value) {
    if (!value.is_string()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "a string"));
    }
    return value.get<std::string>();
}

json::ReadResult<std::uint64_t> read_u64(const json::Tree& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    // Reached by -1, which is reported as an invalid value; a floating-point number falls through
    // to the type error.
    if (value.is_number_integer()) {
        // A signed integer here is negative: the reader keeps non-negative integers unsigned.
        return std::unexpected(json::invalid_value(json::describe_value(value), "u64"));
    }
    return std::unexpected(json::invalid_type(json::describe_value(value), "u64"));
}

json::ReadResult<float> read_f32(const json::Tree& value) {
    if (!value.is_number()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "f32"));
    }
    // Integers are accepted too, and narrowing may round: 16777217 becomes 16777216.
    return static_cast<float>(value.get<double>());
}

json::ReadResult<std::vector<std::string>> read_string_list(const json::Tree& value) {
    if (!value.is_array()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "a sequence"));
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const json::Tree& element : value) {
        auto text = read_string(element);
        // The first bad element ends the read with its own error and drops the texts collected so
        // far.
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace razuvod::engine::detail
