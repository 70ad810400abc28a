/*
 * Turns one parsed JSON value into a C++ scalar, a string or a list of strings, or into an error
 * naming the expected type. The fixed-width integer readers are thin wrappers over two templates,
 * one per signedness, which check the range before they cast. A value of the wrong kind gives
 * invalid_type, while an integer that does not fit gives invalid_value. No state is kept between
 * calls, so the readers can run in any order.
 */
#include "json/scalar_readers.hpp"

#include <cmath>
#include <limits>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/tree.hpp"

namespace razuvod::json {
namespace {

// The reader keeps non-negative integers unsigned, so a signed integer is negative: a value of
// the right type outside the range.
template <typename Unsigned>
ReadResult<Unsigned> read_unsigned(const Tree& value, const char* expected) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // For u8, 255 passes and 256 is refused; for u64 the test holds for every number.
        if (number <= std::numeric_limits<Unsigned>::max()) {
            return static_cast<Unsigned>(number);
        }
        return std::unexpected(invalid_value(describe_value(value), expected));
    }
    if (value.is_number_integer()) {
        return std::unexpected(invalid_value(describe_value(value), expected));
    }
    // A number held as floating point ends here too, even when it is whole.
    return std::unexpected(invalid_type(describe_value(value), expected));
}

// Whole numbers of either sign within the range; the others are values of the right type
// outside it.
template <typename Signed>
ReadResult<Signed> read_signed(const Tree& value, const char* expected) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The limit is cast so that both sides compare as unsigned 64-bit; for i32, 2147483647
        // passes and 2147483648 is refused.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<Signed>::max())) {
            return static_cast<Signed>(number);
        }
        return std::unexpected(invalid_value(describe_value(value), expected));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        // Only the lower bound needs a test, since non-negative integers were handled above. For
        // i32, -2147483649 is refused.
        if (number >= std::numeric_limits<Signed>::min()) {
            return static_cast<Signed>(number);
        }
        return std::unexpected(invalid_value(describe_value(value), expected));
    }
    return std::unexpected(invalid_type(describe_value(value), expected));
}

}  // namespace

ReadResult<std::string> read_string(const Tree& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(describe_value(value), "a string"));
    }
    return value.get<std::string>();
}

ReadResult<bool> read_bool(const Tree& value) {
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type(describe_value(value), "a boolean"));
    }
    return value.get<bool>();
}

ReadResult<std::uint8_t> read_u8(const Tree& value) {
    return read_unsigned<std::uint8_t>(value, "u8");
}

ReadResult<std::uint16_t> read_u16(const Tree& value) {
    return read_unsigned<std::uint16_t>(value, "u16");
}

ReadResult<std::uint32_t> read_u32(const Tree& value) {
    return read_unsigned<std::uint32_t>(value, "u32");
}

ReadResult<std::uint64_t> read_u64(const Tree& value) {
    return read_unsigned<std::uint64_t>(value, "u64");
}

ReadResult<std::size_t> read_usize(const Tree& value) {
    return read_unsigned<std::size_t>(value, "usize");
}

ReadResult<std::int32_t> read_i32(const Tree& value) {
    return read_signed<std::int32_t>(value, "i32");
}

ReadResult<std::int64_t> read_i64(const Tree& value) {
    return read_signed<std::int64_t>(value, "i64");
}

ReadResult<float> read_f32(const Tree& value) {
    // Integers are accepted as well and go through double. Magnitude never causes an error here,
    // because narrow_to_f32 yields an infinity instead.
    if (!value.is_number()) {
        return std::unexpected(invalid_type(describe_value(value), "f32"));
    }
    return narrow_to_f32(value.get<double>());
}

float narrow_to_f32(double number) {
    // IEEE narrowing rounds a value beyond the float range to an infinity; the cast alone would
    // be undefined for it.
    if (std::abs(number) > std::numeric_limits<float>::max()) {
        // The sign is kept: 1e39 becomes infinity and -1e39 negative infinity.
        return number > 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(number);
}

ReadResult<std::vector<std::string>> read_string_list(const Tree& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type(describe_value(value), "a sequence"));
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const Tree& element : value) {
        auto text = read_string(element);
        if (!text) {
            // The first bad element ends the read and the texts gathered so far are dropped. The
            // error is tied to that element, so for ["a", 1] it is about the 1, not the whole
            // array.
            return std::unexpected(std::move(text.error()).about(element));
        }
        texts.push_back(std::move(*text));
    }
    return texts;
}

}  // namespace razuvod::json
