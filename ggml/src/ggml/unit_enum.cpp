/*
 * Reads and describes enumerations whose variants carry no data, using a list of names in place of
 * the enumeration type. Both readers reduce the JSON value to a name and share one lookup, which
 * returns the name's position. Callers cast that position to their enumeration, so the names must
 * stand in the order of the enumerators, numbered from 0.
 */
#include "ggml/unit_enum.hpp"

#include <algorithm>
#include <string>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/tree.hpp"

namespace razuvod::ggml::detail {

namespace {

constexpr std::string_view MODULE_PATH = "ggml";

}  // namespace

namespace {

json::ReadResult<std::size_t> variant_position(std::string_view name,
                                               std::span<const std::string_view> names) {
    // Compares whole names exactly; neither case nor surrounding spaces are forgiven.
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        return std::unexpected(json::unknown_variant(name, names));
    }
    return static_cast<std::size_t>(found - names.begin());
}

}  // namespace

json::ReadResult<std::size_t> read_unit_variant(const json::Tree& value,
                                                std::span<const std::string_view> names) {
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "variant identifier"));
    }
    return variant_position(value.get_ref<const std::string&>(), names);
}

json::ReadResult<std::size_t> read_unit_variant_or_map(const json::Tree& value,
                                                       std::span<const std::string_view> names) {
    if (value.is_string()) {
        return variant_position(value.get_ref<const std::string&>(), names);
    }
    if (!value.is_object()) {
        return std::unexpected(json::invalid_type(json::describe_value(value), "string or map"));
    }
    // Must come before begin() is used, since an empty object has no first member to look at.
    if (value.size() != 1) {
        return std::unexpected(json::invalid_value("map", "map with a single key"));
    }
    const auto member = value.begin();
    // The name is checked before its value, so {"cpu": 0} is reported as an unknown variant and
    // not as a wrong type.
    const std::size_t position = RZ_TRY(variant_position(member.key(), names));
    if (!member->is_null()) {
        return std::unexpected(json::invalid_type(json::describe_value(*member), "unit"));
    }
    return position;
}

json::NamedType unit_enum_type(std::string_view name, std::string_view docs,
                               std::span<const std::string_view> names,
                               std::span<const std::string_view> variant_docs,
                               json::SourceLocation location) {
    json::Enumeration body;
    // The loop is bounded by the names alone, so variant_docs must have at least as many entries.
    for (std::size_t i = 0; i < names.size(); ++i) {
        body.variants.push_back(json::Variant{.name = std::string(names[i]),
                                              .docs = " " + std::string(variant_docs[i])});
    }
    json::NamedType entry;
    entry.name = name;
    entry.module_path = MODULE_PATH;
    // Doc texts are passed in without a leading space and get one here, as with the variants:
    // "CPU" becomes " CPU".
    entry.docs = " " + std::string(docs);
    entry.location = std::move(location);
    entry.body = std::move(body);
    return entry;
}

}  // namespace razuvod::ggml::detail
