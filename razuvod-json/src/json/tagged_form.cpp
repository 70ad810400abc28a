/*
 * Prepares the fixed texts of a tagged variant and assembles its entry in the type definition. The
 * TaggedTexts constructor fills lists that share one index per alternative, and both lookups
 * search them in order and answer with that index. The size of the list stands for "none", which
 * callers must test before they use the answer as an index.
 */
#include "json/tagged_form.hpp"

#include <fmt/format.h>

namespace razuvod::json {

// `names` and `fields` must be equally long and in the same order, since one index reads both.
TaggedTexts::TaggedTexts(const TaggedDescription& description,
                         std::span<const std::string_view> names,
                         std::vector<const RecordTexts*> fields)
    : expectation_(fmt::format("internally tagged enum {}", description.name)) {
    tags_.reserve(names.size());
    expectations_.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        tags_.push_back(rename_variant(description.tags, names[i]));
        expectations_.push_back(fmt::format("{} variant {}::{}",
                                            fields[i]->keys().empty() ? "unit" : "struct",
                                            description.name, names[i]));
    }
    // This loop has to follow the one above: the entries view the strings in tags_ and
    // expectations_, and a vector growing later could move those strings and leave the views
    // dangling.
    alternatives_.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        alternatives_.push_back(
            {tags_[i], expectations_[i], fields[i]->keys(), fields[i]->least_length()});
        tag_is_field_.push_back(std::ranges::find(fields[i]->keys(), description.tag_key) !=
                                fields[i]->keys().end());
    }
    // Nothing is escaped here, so matching the written text relies on keys and tags that need no
    // escapes.
    tag_head_ = '"' + std::string(description.tag_key) + "\":";
    quoted_tags_.reserve(tags_.size());
    for (const std::string& tag : tags_) {
        quoted_tags_.push_back('"' + tag + '"');
    }
}

std::size_t TaggedTexts::written_alternative(WrittenScan& scan) const {
    std::size_t index = 0;
    // The closing quote is part of the compared text, so a tag "text" cannot match the start of
    // "textSpan".
    while (index < quoted_tags_.size() && !scan.take(quoted_tags_[index])) {
        ++index;
    }
    return taken_from_text(index);
}

std::size_t TaggedTexts::text_alternative(std::string_view tag) const {
    std::size_t index = 0;
    while (index < alternatives_.size() && alternatives_[index].tag != tag) {
        ++index;
    }
    return taken_from_text(index);
}

std::size_t TaggedTexts::taken_from_text(std::size_t index) const {
    // The bounds test comes first because "none" has no flag to look up. Of three alternatives, a
    // flagged index 1 becomes 3, and 3 stays 3.
    return index < alternatives_.size() && tag_is_field_[index] ? alternatives_.size() : index;
}

NamedType tagged_entry(const TaggedDescription& description, std::vector<Variant> variants) {
    NamedType entry;
    entry.name = description.name;
    entry.module_path = description.module_path;
    entry.docs = description.docs;
    entry.location = SourceLocation::here(description.location);
    entry.body =
        Enumeration{.variants = std::move(variants),
                    .representation = Representation::internal(std::string(description.tag_key)),
                    .attributes = {.rename_all = description.tags}};
    return entry;
}

Variant variant_entry(const RecordDescription& description, std::vector<Field> fields,
                      std::span<const std::string_view> keys) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A rename already set is kept. A field char_start with the key charStart gets one, a
        // field whose name equals its key does not.
        if (!fields[i].attributes.rename && fields[i].name != keys[i]) {
            fields[i].attributes.rename = std::string(keys[i]);
        }
    }
    // The members are initialised in this order, so the shape is decided before `fields` is moved
    // from.
    return Variant{.name = std::string(description.name),
                   .docs = std::string(description.docs),
                   .shape = fields.empty() ? Shape::Unit : Shape::Record,
                   .fields = std::move(fields)};
}

}  // namespace razuvod::json
