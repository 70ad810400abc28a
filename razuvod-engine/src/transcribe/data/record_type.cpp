/*
 * Turns a RecordType and a ready list of fields into a json::NamedType of record shape. Callers
 * build the fields with record_field and register the result under the key from type_identity.
 */
#include "transcribe/data/record_type.hpp"

#include <utility>

namespace razuvod::engine {

// The default for `where` is evaluated at the call, so the entry's location points at the calling
// define function, not here.
json::NamedType record_type(const RecordType& record, std::vector<json::Field> fields,
                            std::source_location where) {
    json::NamedType entry;
    entry.name = record.name;
    entry.module_path = record.module_path;
    entry.docs = record.docs;
    entry.location = json::SourceLocation::here(where);
    json::ContainerAttributes attributes{.rename_all = record.field_keys};
    // Left unset when the record is published under its own name.
    if (record.serialised_name) {
        attributes.rename = std::string(*record.serialised_name);
    }
    entry.body = json::Structure{.shape = json::Shape::Record,
                                 .fields = std::move(fields),
                                 .attributes = std::move(attributes)};
    return entry;
}

json::Field record_field(std::string_view name, std::string_view docs, json::TypeDescription type) {
    return json::Field{
        .name = std::string(name), .docs = std::string(docs), .type = std::move(type)};
}

// "SegmentV1" in the data module gives "razuvod_engine::transcribe::data::SegmentV1". Callers pass
// the versioned name, not the serialised one.
std::string type_identity(std::string_view module_path, std::string_view name) {
    std::string identity(module_path);
    identity += "::";
    identity += name;
    return identity;
}

}  // namespace razuvod::engine
