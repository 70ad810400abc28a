/*
 * Resolves a parsed JSON value to one alternative of a tagged variant and lines its fields up with
 * that alternative's keys. An object is searched for the tag member and then handed to
 * record_fields(), while an array is matched by position with element 0 as the tag. Both paths
 * turn the tag into an index through alternative_of(), whose error is passed on unchanged. The
 * array path hands back pointers into the value, so the value must outlive the result.
 */
#include "json/tagged_fields.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "error_stack/result.hpp"
#include "json/tree.hpp"

namespace razuvod::json {
namespace {

// The index of the alternative whose tag `tag` is.
ReadResult<std::size_t> alternative_of(const Tree& tag,
                                       std::span<const TaggedAlternative> alternatives) {
    if (!tag.is_string()) {
        return std::unexpected(invalid_type(describe_value(tag), "variant identifier").about(tag));
    }
    const auto& text = tag.get_ref<const std::string&>();
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        if (alternatives[i].tag == text) {
            return i;
        }
    }
    // The list serves only the error message, so it is built once no tag has matched.
    std::vector<std::string_view> tags;
    tags.reserve(alternatives.size());
    for (const TaggedAlternative& alternative : alternatives) {
        tags.push_back(alternative.tag);
    }
    return std::unexpected(unknown_variant(text, tags).about(tag));
}

}  // namespace

ReadResult<TaggedFields> tagged_fields(const Tree& value, std::string_view expected,
                                       std::string_view tag_key,
                                       std::span<const TaggedAlternative> alternatives) {
    if (value.is_object()) {
        const auto tag = value.find(tag_key);
        if (tag == value.end()) {
            return std::unexpected(missing_field(tag_key).about(value));
        }
        const std::size_t index = RZ_TRY(alternative_of(*tag, alternatives));
        const TaggedAlternative& alternative = alternatives[index];
        // Keys of other alternatives and the tag itself match none of this one's fields.
        return TaggedFields{index, RZ_TRY(record_fields(value, alternative.expectation,
                                                        alternative.keys, ArrayForm::Refused))};
    }
    if (value.is_array()) {
        if (value.empty()) {
            return std::unexpected(missing_field(tag_key).about(value));
        }
        const std::size_t index = RZ_TRY(alternative_of(value[0], alternatives));
        const TaggedAlternative& alternative = alternatives[index];
        // Element 0 is the tag. With three keys and a least length of 2, ["a",1,2] counts 2 fields
        // and passes, while ["a",1] counts 1 and is refused.
        const std::size_t count = value.size() - 1;
        if (count < alternative.least_length || count > alternative.keys.size()) {
            return std::unexpected(
                invalid_length(count, fmt::format("{} with {} elements", alternative.expectation,
                                                  alternative.keys.size()))
                    .about(value));
        }
        TaggedFields found{index, RecordFields{&value, alternative.keys, {}, 0, {}}};
        found.fields.values.reserve(alternative.keys.size());
        found.fields.read_order.reserve(alternative.keys.size());
        for (std::size_t i = 0; i < alternative.keys.size(); ++i) {
            // There is one entry per key: with 2 of 3 fields present these are elements 1 and 2,
            // then null for the one left off the end.
            found.fields.values.push_back(i < count ? &value[i + 1] : nullptr);
            found.fields.read_order.push_back(i);
        }
        return found;
    }
    return std::unexpected(invalid_type(describe_value(value), expected).about(value));
}

}  // namespace razuvod::json
