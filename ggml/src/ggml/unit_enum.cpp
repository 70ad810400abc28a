#include "ggml/unit_enum.hpp"

#include <algorithm>
#include <string>

#include "json/record_fields.hpp"
#include "json/tree.hpp"

namespace razuvod::ggml::detail {

namespace {

constexpr std::string_view MODULE_PATH = "ggml";

}  // namespace

json::ReadResult<std::size_t> read_unit_variant(const json::Tree& value,
                                                std::span<const std::string_view> names) {
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "variant identifier"));
    }
    const auto& text = value.get_ref<const std::string&>();
    const auto found = std::find(names.begin(), names.end(), text);
    if (found == names.end()) {
        return std::unexpected(json::unknown_variant(text, names));
    }
    return static_cast<std::size_t>(found - names.begin());
}

json::NamedType unit_enum_type(std::string_view name, std::string_view docs,
                               std::span<const std::string_view> names,
                               std::span<const std::string_view> variant_docs,
                               json::SourceLocation location) {
    json::Enumeration body;
    for (std::size_t i = 0; i < names.size(); ++i) {
        body.variants.push_back(json::Variant{.name = std::string(names[i]),
                                              .docs = " " + std::string(variant_docs[i])});
    }
    json::NamedType entry;
    entry.name = name;
    entry.module_path = MODULE_PATH;
    entry.docs = " " + std::string(docs);
    entry.location = std::move(location);
    entry.body = std::move(body);
    return entry;
}

}  // namespace razuvod::ggml::detail
