#pragma once

// Helpers for readers of records from a document tree: members looked up by key with null
// read as absent, and the array form (one element per field, in declaration order) accepted
// where a record allows it. Duplicate members are refused earlier, by parse().

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

// How a value found in the text is named in error messages: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"a\"", "sequence", "map"; for messages
// such as invalid_type(describe_value(value), "a string").
std::string describe_value(const Tree& value);

// The member's value, or null when the object has no such member or its value is null.
// `object` must be an object.
const Tree* present_member(const Tree& object, std::string_view key);

// The elements of an array; "invalid type: {value}, expected a sequence" for another value.
ReadResult<std::vector<const Tree*>> list_elements(const Tree& value);

struct MapMember {
    std::string_view key;
    const Tree* value;
};

// The members of an object in key order; "invalid type: {value}, expected a map" for another
// value.
ReadResult<std::vector<MapMember>> map_members(const Tree& value);

enum class ArrayForm { Refused, Accepted };

// The values of a record's fields, found by key in an object or by place in an array.
struct RecordFields {
    // The object or array the fields were found in; errors about a missing field are about it.
    const Tree* source = nullptr;
    // The field keys, in declaration order.
    std::span<const std::string_view> keys{};
    // One entry per key: the value, or null when an object lacks the member.
    std::vector<const Tree*> values{};
    // The length of an array form that has more elements than the record has fields, else 0.
    std::size_t surplus_length = 0;
    // The order in which to read the fields, so the first failure reported is the one a
    // reader walking the value meets first: for an object, the fields that have a member in
    // ascending byte order of their keys, then those without one in declaration order; for
    // an array, declaration order.
    std::vector<std::size_t> read_order{};

    // The value of field `index`, which may be JSON null; "missing field `{key}`" when absent.
    ReadResult<const Tree*> required(std::size_t index) const;
    // The value of field `index`, or null when absent or JSON null.
    const Tree* optional(std::size_t index) const;
    // To call once every field was read: refuses an array form with surplus elements,
    // "invalid length {n}, expected fewer elements in array".
    ReadResult<void> finish() const;
};

// Looks up the fields `keys` in `value`: an object, or with ArrayForm::Accepted an array.
// `expected` names the record in errors, as in "struct AudioDevice": another kind of value
// gives "invalid type: {value}, expected {expected}"; an array shorter than `least_length`
// (at most `keys.size()`) gives "invalid length {n}, expected {expected} with {keys.size()}
// elements". The fields an array leaves off at its end are absent, as a missing key is.
ReadResult<RecordFields> record_fields(const Tree& value, std::string_view expected,
                                       std::span<const std::string_view> keys,
                                       ArrayForm array_form,
                                       std::size_t least_length = SIZE_MAX);
// The fields point into the value and the keys, which must outlive them.
ReadResult<RecordFields> record_fields(Tree&& value, std::string_view expected,
                                       std::span<const std::string_view> keys,
                                       ArrayForm array_form,
                                       std::size_t least_length = SIZE_MAX) = delete;

}  // namespace razuvod::json
