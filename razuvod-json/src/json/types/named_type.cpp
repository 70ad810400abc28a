/*
 * Converts source positions to plain data and settles JSON names: a field's or variant's own
 * rename is returned unchanged, otherwise the declared name goes through the given rule.
 */
#include "json/types/named_type.hpp"

namespace razuvod::json {

SourceLocation SourceLocation::here(std::source_location where) {
    return {where.file_name(), static_cast<std::uint32_t>(where.line()),
            static_cast<std::uint32_t>(where.column())};
}

std::string json_key(const Field& field, RenameRule rule) {
    // Only presence counts, so an empty rename wins too.
    if (field.attributes.rename) {
        return *field.attributes.rename;
    }
    return rename_field(rule, field.name);
}

std::string json_name(const Variant& variant, RenameRule rule) {
    if (variant.attributes.rename) {
        return *variant.attributes.rename;
    }
    return rename_variant(rule, variant.name);
}

}  // namespace razuvod::json
