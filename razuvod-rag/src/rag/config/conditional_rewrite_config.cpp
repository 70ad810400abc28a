/*
 * Gives the query-rewrite settings their JSON, debug and type-catalogue forms, all driven by the
 * single record form REWRITE_FORM, so a field added there reaches every one of them.
 */
#include "rag/config/conditional_rewrite_config.hpp"

#include "json/record_form.hpp"
#include "models/ai_model_type_json.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// No key rule is given here, unlike in the chunker's form, so model_type appears in JSON as
// "modelType". Renaming the member would change the stored key.
constexpr auto REWRITE_FORM = json::record_form<ConditionalRewriteConfig>(
    {.name = "ConditionalRewriteConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " 会話履歴を踏まえて質問を自己完結した検索クエリに書き換える設定\n"
             " 履歴に以前のユーザー発話がないときは書き換えない"},
    json::field("model_type", &ConditionalRewriteConfig::model_type,
                " 書き換えに使う言語モデルの種類。None のときは利用できる言語モデルを探す"));

}  // namespace

json::TypeDescription ConditionalRewriteConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<REWRITE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const ConditionalRewriteConfig& config) {
    json::write_record<REWRITE_FORM>(writer, config);
}

json::ReadResult<ConditionalRewriteConfig> read_json(const json::Tree& value,
                                                     json::As<ConditionalRewriteConfig>) {
    // A missing or null model kind reads as none, so an empty object is valid input.
    return json::read_record<REWRITE_FORM>(value);
}

void write_debug(std::string& out, const ConditionalRewriteConfig& config) {
    json::write_record_debug<REWRITE_FORM>(out, config);
}

}  // namespace razuvod::rag
