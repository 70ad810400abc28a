/*
 * Maps the nearest-neighbour search policy to JSON, schema and debug text. Each alternative has a
 * constant form, and the combined form at the end is the single source for the four functions
 * below it. Nothing here runs a search or picks a profile; the choice is only carried as data.
 */
#include "rag/config/vector_search_policy_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

constexpr auto EXACT_FORM = json::record_form<search_policy::Exact>(
    {.name = "Exact", .docs = " 近似（ANN）インデックスを使わず、全ベクトルを厳密に走査する"});

constexpr auto ANN_CURRENT_FORM = json::record_form<search_policy::AnnCurrent>(
    {.name = "AnnCurrent", .docs = " これまで既定だった ANN 設定"});

constexpr auto ANN_HIGH_RECALL_FORM = json::record_form<search_policy::AnnHighRecall>(
    {.name = "AnnHighRecall", .docs = " 再現率を高めるよう調整した ANN 設定"});

// With exact_below_chunks at 20000, a table of 19999 rows is scanned exactly and one of 20000 uses
// AnnHighRecall. The rename rule None keeps the key in snake case.
constexpr auto AUTO_FORM = json::record_form<search_policy::Auto>(
    {.name = "Auto",
     .docs = " 行数（チャンク数）が exact_below_chunks 未満の間は Exact、以上では AnnHighRecall",
     .field_keys = json::RenameRule::None},
    json::field("exact_below_chunks", &search_policy::Auto::exact_below_chunks,
                " この行数未満の間は厳密検索を行う"));

// Passed below as a template argument, so it and the forms it is built from must stay constant
// expressions.
constexpr auto POLICY_FORM = json::tagged_form<VectorSearchPolicyConfig>(
    {.name = "VectorSearchPolicyConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " 永続ベクトルストアの近傍検索の方式"},
    EXACT_FORM, ANN_CURRENT_FORM, ANN_HIGH_RECALL_FORM, AUTO_FORM);

}  // namespace

json::TypeDescription VectorSearchPolicyConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<POLICY_FORM>(catalogue);
}

void write_json(json::Writer& writer, const VectorSearchPolicyConfig& policy) {
    json::write_tagged<POLICY_FORM>(writer, policy);
}

json::ReadResult<VectorSearchPolicyConfig> read_json(const json::Tree& value,
                                                     json::As<VectorSearchPolicyConfig>) {
    return json::read_tagged<POLICY_FORM>(value);
}

void write_debug(std::string& out, const VectorSearchPolicyConfig& policy) {
    json::write_tagged_debug<POLICY_FORM>(out, policy);
}

}  // namespace razuvod::rag
