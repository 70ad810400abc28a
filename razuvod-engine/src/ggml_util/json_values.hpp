#pragma once

// Readers of the scalar and list values of this area's JSON records, with the messages of the
// other record readers ("invalid type: …, expected a string").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/read_error.hpp"
#include "json/record_fields.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::engine::detail {

json::ReadResult<std::string> read_string(const json::Tree& value);
json::ReadResult<std::uint64_t> read_u64(const json::Tree& value);
// Any JSON number, narrowed to a 32-bit float.
json::ReadResult<float> read_f32(const json::Tree& value);
json::ReadResult<std::vector<std::string>> read_string_list(const json::Tree& value);

// Reads field `index` of `fields` (which must be present) with `reader` into `out`, unless an
// earlier field failed already; a failure is kept in `error`. So a record reader reads its
// fields in order and reports the first failure.
template <typename T, typename Reader>
void read_field(const json::RecordFields& fields, std::size_t index, Reader reader, T& out,
                std::optional<json::ReadError>& error) {
    if (error) {
        return;
    }
    auto value = fields.required(index);
    if (!value) {
        error = std::move(value.error());
        return;
    }
    auto read = reader(**value);
    if (!read) {
        error = std::move(read.error());
        return;
    }
    out = std::move(*read);
}

}  // namespace razuvod::engine::detail
