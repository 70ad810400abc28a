/*
 * Gives the in-memory and on-disk vector store settings their JSON, schema and debug forms. The
 * two record forms are joined into one tagged form, which the functions at the end pass to the
 * generic code.
 */
#include "rag/config/vector_store_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// This dim is an unsigned 64-bit number, while the persistent store's is a signed 32-bit one, so
// the two accept different ranges.
constexpr auto MEMORY_FORM = json::record_form<vector_store::Memory>(
    {.name = "Memory",
     .docs = " メモリ上のベクトルストア（テストや小規模な用途向け）",
     .field_keys = json::RenameRule::None},
    json::field("dim", &vector_store::Memory::dim, " 埋め込みの次元（保持するベクトルの長さ）"));

// The policy may be missing on reading and is left out on writing when none. It stays the last
// field so that the array form can end before it. The default named in its description is not
// filled in here: none stays none, and a configuration without the key is written back without it.
constexpr auto PERSISTENT_FORM = json::record_form<vector_store::Persistent>(
    {.name = "Persistent",
     .docs = " ベクトルをディスク上のテーブルに保持する永続ベクトルストア",
     .field_keys = json::RenameRule::None},
    json::field("uri", &vector_store::Persistent::uri,
                " ベクトルストアの場所（通常はディレクトリのパス）"),
    json::field("table", &vector_store::Persistent::table, " ストア内のテーブル名"),
    json::field("dim", &vector_store::Persistent::dim,
                " テーブルのスキーマで宣言する埋め込みの次元"),
    json::field("vector_search_policy", &vector_store::Persistent::vector_search_policy,
                " 近傍検索の方式。省略時は Auto（exact_below_chunks = 20000）",
                {.defaulted = true, .omitted_when_absent = true, .optional_key = true}));

constexpr auto VECTOR_STORE_FORM =
    json::tagged_form<VectorStoreConfig>({.name = "VectorStoreConfig",
                                          .module_path = RAG_CONFIG_MODULE,
                                          .docs = " ベクトルストアの構成"},
                                         MEMORY_FORM, PERSISTENT_FORM);

}  // namespace

json::TypeDescription VectorStoreConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<VECTOR_STORE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const VectorStoreConfig& config) {
    json::write_tagged<VECTOR_STORE_FORM>(writer, config);
}

json::ReadResult<VectorStoreConfig> read_json(const json::Tree& value,
                                              json::As<VectorStoreConfig>) {
    return json::read_tagged<VECTOR_STORE_FORM>(value);
}

void write_debug(std::string& out, const VectorStoreConfig& config) {
    json::write_tagged_debug<VECTOR_STORE_FORM>(out, config);
}

}  // namespace razuvod::rag
