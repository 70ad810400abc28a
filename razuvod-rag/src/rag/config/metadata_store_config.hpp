#pragma once

#include <string>
#include <variant>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The alternatives of the item-metadata store.
namespace metadata_store {

// The store in one SQLite database file.
struct Sqlite {
    std::string path{};

    bool operator==(const Sqlite&) const = default;
};

}  // namespace metadata_store

// The store that keeps the text and reference data of every indexed item and chunk. JSON:
// {"type":"sqlite","path":"./rag_index/item_meta.sqlite"}.
struct MetadataStoreConfig : std::variant<metadata_store::Sqlite> {
    using variant::variant;

    // Registers `razuvod_rag::config::MetadataStoreConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// The store of a configuration that names none: "./rag_index/item_meta.sqlite".
MetadataStoreConfig default_metadata_store();

void write_json(json::Writer& writer, const MetadataStoreConfig& config);
json::ReadResult<MetadataStoreConfig> read_json(const json::Tree& value,
                                                json::As<MetadataStoreConfig>);
void write_debug(std::string& out, const MetadataStoreConfig& config);

}  // namespace razuvod::rag
