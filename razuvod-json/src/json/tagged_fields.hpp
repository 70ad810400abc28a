#pragma once

// The reader's half of a tagged variant: which alternative a JSON value holds and where that
// alternative's fields are. The object form names the alternative by a tag member that may stand
// anywhere among the others; the array form is [tag, fields…] with the alternative's fields,
// optional ones included; only defaulted fields at the end may be left off.

#include <cstddef>
#include <span>
#include <string_view>

#include "json/read_error.hpp"
#include "json/record_fields.hpp"
#include "json/tree_fwd.hpp"

namespace razuvod::json {

// One alternative of a tagged variant.
struct TaggedAlternative {
    // Its tag, as written after the tag key ("textSpan").
    std::string_view tag;
    // How the errors name its array form: "struct variant ReferenceLocator::TextSpan".
    std::string_view expectation;
    // The JSON keys of its fields, in declaration order.
    std::span<const std::string_view> keys;
    // The fewest fields its array form may hold: those up to the last one without a default.
    std::size_t least_length = keys.size();
};

struct TaggedFields {
    // The index of the alternative the value holds.
    std::size_t alternative = 0;
    RecordFields fields{};
};

// Finds the alternative `value` holds and its fields. `expected` names the variant ("internally
// tagged enum ReferenceLocator") for a value that is neither object nor array. The errors:
// "missing field `{tag_key}`" (an object without the tag, an empty array); "invalid type: …,
// expected variant identifier" for a tag that is not a string; "unknown variant `{tag}`,
// expected one of …" with every tag in declaration order; "invalid length {n}, expected
// {expectation} with {count} elements" for an array form of n fields, fewer than the
// alternative's least length or more than its count. Duplicate members are
// refused earlier, by parse(). The fields point into the value and the alternatives.
ReadResult<TaggedFields> tagged_fields(const Tree& value, std::string_view expected,
                                       std::string_view tag_key,
                                       std::span<const TaggedAlternative> alternatives);
ReadResult<TaggedFields> tagged_fields(Tree&& value, std::string_view expected,
                                       std::string_view tag_key,
                                       std::span<const TaggedAlternative> alternatives) = delete;

}  // namespace razuvod::json
