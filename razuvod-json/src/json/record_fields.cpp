/*
 * Finds the parts of a parsed tree value that record, list and map readers need, and words the
 * errors when the value has the wrong shape. A record reader gets its field pointers from
 * record_fields, takes them through required or optional in read_order, and calls finish last. The
 * results are pointers and views into the tree, so the tree must outlive them unchanged. Each
 * error is tied to the value it concerns, so its place in the text can be found later.
 */
#include "json/record_fields.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/number_text.hpp"
#include "json/tree.hpp"

namespace razuvod::json {
namespace {

std::string describe_float(double value) {
    std::string text;
    append_shortest(text, value);
    // A float that prints like an integer still reads as a float in the message.
    if (text.find_first_of(".eEn") == std::string::npos) {
        // The "n" in the search also keeps "nan" and "inf" as they are: "5" becomes "5.0", while
        // "1e30" is left alone.
        text += ".0";
    }
    return text;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Only quotes and backslashes are escaped; a line break or other control character goes
        // into the message unchanged.
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string describe_value(const Tree& value) {
    switch (value.type()) {
        case Tree::value_t::null:
            return "null";
        case Tree::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case Tree::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<Tree::number_integer_t>());
        case Tree::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<Tree::number_unsigned_t>());
        case Tree::value_t::number_float:
            return fmt::format("floating point `{}`", describe_float(value.get<double>()));
        case Tree::value_t::string:
            return "string " + quoted(value.get_ref<const std::string&>());
        case Tree::value_t::array:
            return "sequence";
        case Tree::value_t::object:
            return "map";
        case Tree::value_t::binary:
            return "byte array";
        case Tree::value_t::discarded:
            break;
    }
    return "discarded value";
}

const Tree* present_member(const Tree& object, std::string_view key) {
    const auto member = object.find(key);
    // The end test must come first, as the end iterator can't be dereferenced.
    if (member == object.end() || member->is_null()) {
        return nullptr;
    }
    return &*member;
}

ReadResult<std::vector<const Tree*>> list_elements(const Tree& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type(describe_value(value), "a sequence").about(value));
    }
    std::vector<const Tree*> elements;
    elements.reserve(value.size());
    for (const Tree& element : value) {
        elements.push_back(&element);
    }
    return elements;
}

ReadResult<std::vector<MapMember>> map_members(const Tree& value) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type(describe_value(value), "a map").about(value));
    }
    std::vector<MapMember> members;
    members.reserve(value.size());
    for (auto member = value.begin(); member != value.end(); ++member) {
        // The key is a view of the string held by the object, not a copy.
        members.push_back({member.key(), &member.value()});
    }
    return members;
}

ReadResult<const Tree*> RecordFields::required(std::size_t index) const {
    // Only a null pointer means absent; a member holding JSON null is returned for the field's own
    // reader to judge. As no value exists to blame, the error concerns the whole record. `index`
    // isn't checked against the number of keys.
    if (values[index] == nullptr) {
        return std::unexpected(missing_field(keys[index]).about(*source));
    }
    return values[index];
}

const Tree* RecordFields::optional(std::size_t index) const {
    const Tree* value = values[index];
    return value == nullptr || value->is_null() ? nullptr : value;
}

ReadResult<void> RecordFields::finish() const {
    // Checked after the fields so that a wrong element is reported before the surplus length.
    if (surplus_length != 0) {
        return std::unexpected(
            invalid_length(surplus_length, "fewer elements in array").about(*source));
    }
    return {};
}

ReadResult<RecordFields> record_fields(const Tree& value, std::string_view expected,
                                       std::span<const std::string_view> keys,
                                       ArrayForm array_form, std::size_t least_length) {
    RecordFields fields{&value, keys, {}, 0, {}};
    fields.values.reserve(keys.size());
    fields.read_order.reserve(keys.size());
    if (value.is_object()) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto member = value.find(keys[i]);
            fields.values.push_back(member == value.end() ? nullptr : &*member);
            if (member != value.end()) {
                fields.read_order.push_back(i);
            }
        }
        // Sorted before the absent fields are appended, so those stay last. With keys "name",
        // "id", "age" and an object lacking "age", the order goes from 0, 1 to 1, 0 and ends as 1,
        // 0, 2.
        std::sort(fields.read_order.begin(), fields.read_order.end(),
                  [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (fields.values[i] == nullptr) {
                fields.read_order.push_back(i);
            }
        }
        return fields;
    }
    if (value.is_array() && array_form == ArrayForm::Accepted) {
        // The cap turns the default SIZE_MAX into "all fields needed". With three keys, two
        // elements are refused by default, but accepted when `least_length` is 1 or 2, leaving the
        // third field null.
        if (value.size() < std::min(least_length, keys.size())) {
            return std::unexpected(invalid_length(value.size(), fmt::format("{} with {} elements",
                                                                            expected, keys.size()))
                                       .about(value));
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            fields.values.push_back(i < value.size() ? &value[i] : nullptr);
            fields.read_order.push_back(i);
        }
        if (value.size() > keys.size()) {
            // Holds the whole length, not the excess: five elements for three keys give 5, the
            // number finish reports.
            fields.surplus_length = value.size();
        }
        return fields;
    }
    return std::unexpected(invalid_type(describe_value(value), expected).about(value));
}

}  // namespace razuvod::json
