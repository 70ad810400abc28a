/*
 * Maps node kinds to their stored text and back through one table, so both directions agree.
 * Changing a string here makes get_nodes_by_meeting_ref fail on rows stored under the former one.
 */
#include "rag/meeting_graph/meeting_graph_node.hpp"

#include <array>
#include <utility>

#include "rag/types/text_forms.hpp"

namespace razuvod::rag {
namespace {

constexpr std::array<std::pair<MeetingGraphNodeKind, std::string_view>, 3> FORMS = {{
    {MeetingGraphNodeKind::Decision, "decision"},
    {MeetingGraphNodeKind::ActionItem, "actionItem"},
    {MeetingGraphNodeKind::Deadline, "deadline"},
}};

}  // namespace

std::string_view to_string(MeetingGraphNodeKind kind) {
    return text_form_of<MeetingGraphNodeKind>(FORMS, kind, "decision");
}

std::optional<MeetingGraphNodeKind> meeting_graph_node_kind_from_str(std::string_view text) {
    return value_of_text_form<MeetingGraphNodeKind>(FORMS, text);
}

}  // namespace razuvod::rag
