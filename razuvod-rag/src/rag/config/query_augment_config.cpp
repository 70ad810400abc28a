/*
 * Ties the query augmentation setting to its JSON, debug and catalogue forms through one tagged
 * form with a single alternative. Whether augmentation happens at all is not stored here:
 * RagConfig holds this type as an optional.
 */
#include "rag/config/query_augment_config.hpp"

#include "json/tagged_form.hpp"
#include "models/ai_model_type_json.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// The model kind is not marked as omitted when absent, so none is written as null:
// {"type":"hyde","model_type":null}. Renaming is off to keep the snake_case key, which
// camel-casing would turn into "modelType".
constexpr auto HYDE_FORM = json::record_form<query_augment::Hyde>(
    {.name = "Hyde",
     .docs = " HyDE（Hypothetical Document Embeddings）: 言語モデルが仮の回答を書き、検索クエリを"
             "それで拡張する",
     .field_keys = json::RenameRule::None},
    json::field("model_type", &query_augment::Hyde::model_type,
                " 使う言語モデルの種類。None のときは利用できる言語モデルを探す"));

constexpr auto AUGMENT_FORM = json::tagged_form<QueryAugmentConfig>(
    {.name = "QueryAugmentConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " 検索前のクエリ拡張の構成（省略時は拡張しない）"},
    HYDE_FORM);

}  // namespace

json::TypeDescription QueryAugmentConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<AUGMENT_FORM>(catalogue);
}

void write_json(json::Writer& writer, const QueryAugmentConfig& config) {
    json::write_tagged<AUGMENT_FORM>(writer, config);
}

json::ReadResult<QueryAugmentConfig> read_json(const json::Tree& value,
                                               json::As<QueryAugmentConfig>) {
    return json::read_tagged<AUGMENT_FORM>(value);
}

void write_debug(std::string& out, const QueryAugmentConfig& config) {
    json::write_tagged_debug<AUGMENT_FORM>(out, config);
}

}  // namespace razuvod::rag
