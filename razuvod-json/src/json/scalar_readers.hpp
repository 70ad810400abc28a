#pragma once

// Readers of scalar and list values for record readers, with the messages of the other readers
// ("invalid type: …, expected a string"), and `read_field` to read a record's fields in order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "json/read_error.hpp"
#include "json/record_fields.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

ReadResult<std::string> read_string(const Tree& value);
ReadResult<bool> read_bool(const Tree& value);
ReadResult<std::uint8_t> read_u8(const Tree& value);
ReadResult<std::uint32_t> read_u32(const Tree& value);
ReadResult<std::uint64_t> read_u64(const Tree& value);
// Whole numbers within the signed 64-bit range; fractions and larger numbers are refused.
ReadResult<std::int64_t> read_i64(const Tree& value);
// Any JSON number, narrowed to a 32-bit float; beyond the float range, an infinity of its sign.
ReadResult<float> read_f32(const Tree& value);
ReadResult<std::vector<std::string>> read_string_list(const Tree& value);

// Reads an optional field's value (null when absent or JSON null, see RecordFields::optional)
// with `reader`.
template <typename Reader>
auto read_optional(const Tree* value, Reader reader)
    -> ReadResult<std::optional<typename decltype(reader(*value))::value_type>> {
    if (value == nullptr) {
        return std::nullopt;
    }
    return RZ_TRY(reader(*value));
}

// Reads field `index` of `fields`, which must be present, with `reader`.
template <typename Reader>
auto read_required(const RecordFields& fields, std::size_t index, Reader reader)
    -> decltype(reader(std::declval<const Tree&>())) {
    return reader(*RZ_TRY(fields.required(index)));
}

// Reads field `index` of `fields` (which must be present) with `reader` into `out`, unless an
// earlier field failed already; a failure is kept in `error`. So a record reader reads its
// fields in order and reports the first failure.
template <typename T, typename Reader>
void read_field(const RecordFields& fields, std::size_t index, Reader reader, T& out,
                std::optional<ReadError>& error) {
    if (error) {
        return;
    }
    auto read = read_required(fields, index, reader);
    if (!read) {
        error = std::move(read.error());
        return;
    }
    out = std::move(*read);
}

}  // namespace razuvod::json
