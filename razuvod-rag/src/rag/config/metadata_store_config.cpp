/*
 * Holds the JSON description of the item-metadata store setting and the default value used when a
 * configuration names no store. Reading, writing, debug output and the catalogue entry share the
 * one tagged form.
 */
#include "rag/config/metadata_store_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

constexpr auto SQLITE_FORM = json::record_form<metadata_store::Sqlite>(
    {.name = "Sqlite",
     .docs = " SQLite データベースファイルに保持するアイテムメタデータストア",
     .field_keys = json::RenameRule::None},
    json::field("path", &metadata_store::Sqlite::path, " SQLite データベースファイルのパス"));

constexpr auto METADATA_STORE_FORM = json::tagged_form<MetadataStoreConfig>(
    {.name = "MetadataStoreConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " アイテムとチャンクのテキスト・参照情報を保持するストアの構成"},
    SQLITE_FORM);

}  // namespace

// Also the member initialiser of RagConfig::metadata_store, so changing this path changes what an
// absent "metadataStore" key reads as, besides the store of a new corpus. The path is relative and
// is not resolved here. The returned Sqlite converts through the variant constructors that
// MetadataStoreConfig inherits.
MetadataStoreConfig default_metadata_store() {
    return metadata_store::Sqlite{"./rag_index/item_meta.sqlite"};
}

json::TypeDescription MetadataStoreConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<METADATA_STORE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const MetadataStoreConfig& config) {
    json::write_tagged<METADATA_STORE_FORM>(writer, config);
}

json::ReadResult<MetadataStoreConfig> read_json(const json::Tree& value,
                                                json::As<MetadataStoreConfig>) {
    return json::read_tagged<METADATA_STORE_FORM>(value);
}

void write_debug(std::string& out, const MetadataStoreConfig& config) {
    json::write_tagged_debug<METADATA_STORE_FORM>(out, config);
}

}  // namespace razuvod::rag
