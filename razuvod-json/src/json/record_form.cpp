/*
 * Derives from a record's description and field headers both the texts its reader needs and the
 * entry that describes its type. The two sides must agree on keys: a field's own key wins, and
 * otherwise the record's renaming rule applies to its name.
 */
#include "json/record_form.hpp"

namespace razuvod::json {

RecordTexts::RecordTexts(const RecordDescription& description,
                         std::span<const FieldHeader> headers) {
    keys_.reserve(headers.size());
    for (const FieldHeader& header : headers) {
        keys_.push_back(header.options.key.empty()
                            ? rename_field(description.field_keys, header.name)
                            : std::string(header.options.key));
    }
    // Taken only once `keys_` is full, since growing it could move the strings and leave the views
    // dangling.
    key_views_.assign(keys_.begin(), keys_.end());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (!headers[i].options.defaulted) {
            // Ends one past the last field without a default: for needed, defaulted, needed,
            // defaulted it is 3, so an array may leave off only the final element.
            least_length_ = i + 1;
        }
    }
    expectation_ = "struct ";
    expectation_ +=
        description.serialised_name.empty() ? description.name : description.serialised_name;
}

NamedType record_entry(const RecordDescription& description, std::vector<Field> fields) {
    NamedType entry;
    entry.name = description.name;
    entry.module_path = description.module_path;
    entry.docs = description.docs;
    entry.location = SourceLocation::here(description.location);
    ContainerAttributes attributes{.rename_all = description.field_keys};
    if (!description.serialised_name.empty()) {
        attributes.rename = std::string(description.serialised_name);
    }
    entry.body = Structure{
        .shape = Shape::Record, .fields = std::move(fields), .attributes = std::move(attributes)};
    return entry;
}

Field field_entry(const FieldHeader& header, TypeDescription type) {
    Field entry{.name = std::string(header.name),
                .docs = std::string(header.docs),
                .type = std::move(type)};
    // Without a key of its own the field carries no rename, leaving its key to the `rename_all`
    // that record_entry sets.
    if (!header.options.key.empty()) {
        entry.attributes.rename = std::string(header.options.key);
    }
    entry.attributes.defaulted = header.options.defaulted;
    entry.attributes.omitted_when_absent = header.options.omitted_when_absent;
    entry.optional = header.options.optional_key;
    return entry;
}

}  // namespace razuvod::json
