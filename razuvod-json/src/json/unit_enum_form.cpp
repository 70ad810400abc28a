/*
 * Maps payload-free enumeration values to JSON strings and back by their position in a form's
 * variant table. Writing and reading both take a variant's text from one function, so they agree
 * on its spelling. The catalogue entry carries the same names, renames and rule instead of
 * finished texts.
 */
#include "json/unit_enum_form.hpp"

#include <vector>

#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::json {

std::string unit_variant_text(const UnitEnumForm& form, std::size_t index) {
    // The index is not checked here, so it must be below the number of variants. An explicit
    // rename wins over the rule.
    const UnitVariant& variant = form.variants[index];
    return variant.rename.empty() ? rename_variant(form.names, variant.name)
                                  : std::string(variant.rename);
}

void write_unit_variant(Writer& writer, const UnitEnumForm& form, std::size_t index) {
    writer.string(unit_variant_text(form, index));
}

ReadResult<std::size_t> read_unit_variant(const Tree& value, const UnitEnumForm& form) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type(describe_value(value), "variant identifier"));
    }
    const auto& text = value.get_ref<const std::string&>();
    // Texts are collected while comparing so that a failed search can list them all. If two
    // variants share a text, the first one is returned.
    std::vector<std::string> texts;
    texts.reserve(form.variants.size());
    for (std::size_t i = 0; i < form.variants.size(); ++i) {
        texts.push_back(unit_variant_text(form, i));
        if (texts.back() == text) {
            return i;
        }
    }
    // These views point into the strings of texts, which must stay unchanged until the error is
    // built.
    const std::vector<std::string_view> names(texts.begin(), texts.end());
    return std::unexpected(unknown_variant(text, names));
}

NamedType unit_enum_entry(const UnitEnumForm& form) {
    NamedType entry;
    entry.name = form.name;
    entry.module_path = form.module_path;
    entry.docs = form.docs;
    entry.location = SourceLocation::here(form.location);
    Enumeration body;
    body.attributes.rename_all = form.names;
    for (const UnitVariant& variant : form.variants) {
        Variant entry_variant{.name = std::string(variant.name), .docs = std::string(variant.docs)};
        if (!variant.rename.empty()) {
            entry_variant.attributes.rename = std::string(variant.rename);
        }
        body.variants.push_back(std::move(entry_variant));
    }
    entry.body = std::move(body);
    return entry;
}

}  // namespace razuvod::json
