/*
 * Describes the full-text store setting once, as a form with a single tagged alternative, and
 * derives its reading, writing, debug text and catalogue entry from it. The tag is kept although
 * there is only one kind of store.
 */
#include "rag/config/lexical_store_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// A missing "lexical_mode" reads as SurfaceOnly, the member's initialiser, while "index_dir" has
// no such default and must be given.
constexpr auto FULL_TEXT_FORM = json::record_form<lexical_store::FullText>(
    {.name = "FullText",
     .docs = " index_dir に置いた全文インデックスでの BM25 語彙検索",
     .field_keys = json::RenameRule::None},
    json::field("index_dir", &lexical_store::FullText::index_dir,
                " 全文インデックスのディレクトリ"),
    json::field("lexical_mode", &lexical_store::FullText::lexical_mode,
                " ハイブリッド検索で照会するフィールド（省略時は surfaceOnly）",
                {.defaulted = true}));

// infer_legacy_metadata_store_path fetches FullText with an unconditional std::get, which throws
// for another alternative; adding one here means adding a branch there.
constexpr auto LEXICAL_STORE_FORM = json::tagged_form<LexicalStoreConfig>(
    {.name = "LexicalStoreConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " 全文検索ストアの構成（ハイブリッドモードでのみ使う）"},
    FULL_TEXT_FORM);

}  // namespace

json::TypeDescription LexicalStoreConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<LEXICAL_STORE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const LexicalStoreConfig& config) {
    json::write_tagged<LEXICAL_STORE_FORM>(writer, config);
}

json::ReadResult<LexicalStoreConfig> read_json(const json::Tree& value,
                                               json::As<LexicalStoreConfig>) {
    return json::read_tagged<LEXICAL_STORE_FORM>(value);
}

void write_debug(std::string& out, const LexicalStoreConfig& config) {
    json::write_tagged_debug<LEXICAL_STORE_FORM>(out, config);
}

}  // namespace razuvod::rag
