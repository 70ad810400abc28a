#pragma once

// Readers of scalar and list values for record readers, with the messages of the other readers
// ("invalid type: …, expected a string").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

ReadResult<std::string> read_string(const Tree& value);
ReadResult<bool> read_bool(const Tree& value);
ReadResult<std::uint8_t> read_u8(const Tree& value);
ReadResult<std::uint16_t> read_u16(const Tree& value);
ReadResult<std::uint32_t> read_u32(const Tree& value);
ReadResult<std::uint64_t> read_u64(const Tree& value);
// As read_u64, its messages naming the pointer-sized type: "expected usize".
ReadResult<std::size_t> read_usize(const Tree& value);
// Whole numbers within the signed 32-bit or 64-bit range; fractions and numbers outside the
// range are refused.
ReadResult<std::int32_t> read_i32(const Tree& value);
ReadResult<std::int64_t> read_i64(const Tree& value);
// Any JSON number, narrowed to a 32-bit float; beyond the float range, an infinity of its sign.
ReadResult<float> read_f32(const Tree& value);
// A double narrowed as read_f32 narrows it.
float narrow_to_f32(double number);
ReadResult<std::vector<std::string>> read_string_list(const Tree& value);

}  // namespace razuvod::json
