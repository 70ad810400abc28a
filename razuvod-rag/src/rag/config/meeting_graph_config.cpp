/*
 * Gives the meeting-graph setting its JSON, debug and catalogue forms. It is a plain record with
 * no alternatives, so it uses the record templates and carries no tag.
 */
#include "rag/config/meeting_graph_config.hpp"

#include "json/record_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

// The key takes the default camel-case renaming. The field is not marked defaulted, so {} is
// refused instead of reading as the member's initial 0; {"maxRelatedNodesPerMeeting":3} and [3]
// both give 3.
constexpr auto GRAPH_FORM = json::record_form<MeetingGraphConfig>(
    {.name = "MeetingGraphConfig",
     .module_path = RAG_CONFIG_MODULE,
     .docs = " 議事録の要約から決定事項・アクションアイテム・期限を取り込み、検索結果に"
             "関連ノードを加える設定"},
    json::field("max_related_nodes_per_meeting", &MeetingGraphConfig::max_related_nodes_per_meeting,
                " 1回の検索で1つの会議（文字起こし履歴ID）から加えるノードの最大数"));

}  // namespace

json::TypeDescription MeetingGraphConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<GRAPH_FORM>(catalogue);
}

void write_json(json::Writer& writer, const MeetingGraphConfig& config) {
    json::write_record<GRAPH_FORM>(writer, config);
}

json::ReadResult<MeetingGraphConfig> read_json(const json::Tree& value,
                                               json::As<MeetingGraphConfig>) {
    return json::read_record<GRAPH_FORM>(value);
}

void write_debug(std::string& out, const MeetingGraphConfig& config) {
    json::write_record_debug<GRAPH_FORM>(out, config);
}

}  // namespace razuvod::rag
