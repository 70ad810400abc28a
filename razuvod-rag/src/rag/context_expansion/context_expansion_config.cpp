/*
 * Holds the JSON, schema and debug forms for how hits are widened, in two layers. The inner one is
 * a tagged object for the strategy; the outer one is a plain record that holds a strategy and a
 * character budget. The layers use different key styles, so the same member name is spelled
 * differently in each. The functions below only pass the matching form to the generic code; no
 * expansion happens here.
 */
#include "rag/context_expansion/context_expansion_config.hpp"

#include "json/tagged_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// The members of the alternatives keep their snake_case names.
constexpr json::RenameRule EXPANSION_MEMBER_KEYS = json::RenameRule::None;

constexpr auto CHILD_ONLY_FORM = json::record_form<expansion::ChildOnly>(
    {.name = "ChildOnly", .docs = " ヒットしたチャンクをそのまま使う（既定の動作）"});

// The array form follows the field order, so ["neighbors", 1, 2] means one chunk before and two
// after.
constexpr auto NEIGHBORS_FORM = json::record_form<expansion::Neighbors>(
    {.name = "Neighbors",
     .docs = " ヒットの前後のチャンクを同じドキュメントから連結する",
     .field_keys = EXPANSION_MEMBER_KEYS},
    json::field("before", &expansion::Neighbors::before, " ヒットの前に含めるチャンク数"),
    json::field("after", &expansion::Neighbors::after, " ヒットの後に含めるチャンク数"));

constexpr auto FULL_PARENT_FORM = json::record_form<expansion::FullParent>(
    {.name = "FullParent",
     .docs = " ヒットが属するドキュメント（同じ doc_id）の全チャンクを連結する"});

// This max_parent_chars belongs to the strategy and is separate from the budget of the same name
// in the outer record, which is for Neighbors and FullParent.
constexpr auto AUTO_MERGE_FORM = json::record_form<expansion::AutoMerge>(
    {.name = "AutoMerge",
     .docs = " 同じ doc_id のヒットが min_children 件以上あるとき、ドキュメント全体を1件に"
             "まとめる",
     .field_keys = EXPANSION_MEMBER_KEYS},
    json::field("min_children", &expansion::AutoMerge::min_children,
                " まとめるのに必要な、同じ doc_id のヒットの最小件数"),
    json::field("max_parent_chars", &expansion::AutoMerge::max_parent_chars,
                " まとめた文字数がこれを超えるときはまとめず、ヒットをそのまま返す"));

// Lists the forms in the order of the variant's alternatives, ChildOnly first, which is also what
// a default-constructed strategy holds.
constexpr auto EXPANSION_FORM = json::tagged_form<ContextExpansion>(
    {.name = "ContextExpansion",
     .module_path = RAG_CONTEXT_EXPANSION_MODULE,
     .docs = " 検索ヒットを周辺・親チャンクへ広げる方式"},
    CHILD_ONLY_FORM, NEIGHBORS_FORM, FULL_PARENT_FORM, AUTO_MERGE_FORM);

// Sets no key rule, unlike the member-bearing alternatives, so its keys come out in camel case. An
// AutoMerge configuration thus has both spellings:
// {"strategy":{"type":"autoMerge","min_children":2,"max_parent_chars":4000},"maxParentChars":2000}.
constexpr auto EXPANSION_CONFIG_FORM = json::record_form<ContextExpansionConfig>(
    {.name = "ContextExpansionConfig",
     .module_path = RAG_CONTEXT_EXPANSION_MODULE,
     .docs = " 検索ヒットのコンテキスト拡張の設定"},
    json::field("strategy", &ContextExpansionConfig::strategy, " 拡張方式"),
    json::field("max_parent_chars", &ContextExpansionConfig::max_parent_chars,
                " Neighbors と FullParent で、拡張後の文字数がこれを超えるときはヒットを"
                "そのまま返す（情報を失わないため）"));

}  // namespace

json::TypeDescription ContextExpansion::type_definition(json::TypeCatalogue& catalogue) {
    return json::tagged_type_definition<EXPANSION_FORM>(catalogue);
}

void write_json(json::Writer& writer, const ContextExpansion& expansion) {
    json::write_tagged<EXPANSION_FORM>(writer, expansion);
}

json::ReadResult<ContextExpansion> read_json(const json::Tree& value, json::As<ContextExpansion>) {
    return json::read_tagged<EXPANSION_FORM>(value);
}

void write_debug(std::string& out, const ContextExpansion& expansion) {
    json::write_tagged_debug<EXPANSION_FORM>(out, expansion);
}

json::TypeDescription ContextExpansionConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<EXPANSION_CONFIG_FORM>(catalogue);
}

void write_json(json::Writer& writer, const ContextExpansionConfig& config) {
    json::write_record<EXPANSION_CONFIG_FORM>(writer, config);
}

// Reads a plain record, so there is no tag at this level; the tag sits inside "strategy".
json::ReadResult<ContextExpansionConfig> read_json(const json::Tree& value,
                                                   json::As<ContextExpansionConfig>) {
    return json::read_record<EXPANSION_CONFIG_FORM>(value);
}

void write_debug(std::string& out, const ContextExpansionConfig& config) {
    json::write_record_debug<EXPANSION_CONFIG_FORM>(out, config);
}

}  // namespace razuvod::rag
