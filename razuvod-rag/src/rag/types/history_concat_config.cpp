/*
 * Defines the JSON form of the history settings once, as a compile-time table of fields, from
 * which the type description, the writer, the reader and the debug text are all derived.
 */
#include "rag/types/history_concat_config.hpp"

#include "json/record_form.hpp"
#include "rag/types/module_path.hpp"

namespace razuvod::rag {
namespace {

// Each entry ties a name to a member and its description. The order matters, since the array form
// of the JSON lists the values in it. The table is constexpr because the functions below pass it
// as a template argument. The description strings are data that belong to the form, not comments.
constexpr auto HISTORY_CONCAT_FORM = json::record_form<HistoryConcatConfig>(
    {.name = "HistoryConcatConfig",
     .module_path = RAG_TYPES_MODULE,
     .docs = " 会話履歴を連結して検索クエリを作る設定。\n"
             " LLM を使わないフォールバックで、設定の条件付きリライトが発火しなかった場合にのみ"
             "使われる。"},
    json::field("max_turns", &HistoryConcatConfig::max_turns,
                " 直近何件のユーザー発話（とそれに紐づくアシスタント発話）を考慮するか。"),
    json::field("include_user", &HistoryConcatConfig::include_user,
                " ユーザー発話を連結対象に含めるか。"),
    json::field("include_assistant", &HistoryConcatConfig::include_assistant,
                " アシスタント発話を連結対象に含めるか。"),
    json::field("max_chars", &HistoryConcatConfig::max_chars, " 連結後のクエリ全体の最大文字数。"));

}  // namespace

json::TypeDescription HistoryConcatConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<HISTORY_CONCAT_FORM>(catalogue);
}

void write_json(json::Writer& writer, const HistoryConcatConfig& config) {
    json::write_record<HISTORY_CONCAT_FORM>(writer, config);
}

json::ReadResult<HistoryConcatConfig> read_json(const json::Tree& value,
                                                json::As<HistoryConcatConfig>) {
    return json::read_record<HISTORY_CONCAT_FORM>(value);
}

void write_debug(std::string& out, const HistoryConcatConfig& config) {
    json::write_record_debug<HISTORY_CONCAT_FORM>(out, config);
}

}  // namespace razuvod::rag
