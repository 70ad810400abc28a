#include "rag/meeting_graph/meeting_graph_node.hpp"

#include <array>
#include <utility>

namespace razuvod::rag {
namespace {

constexpr std::array<std::pair<MeetingGraphNodeKind, std::string_view>, 3> FORMS = {{
    {MeetingGraphNodeKind::Decision, "decision"},
    {MeetingGraphNodeKind::ActionItem, "actionItem"},
    {MeetingGraphNodeKind::Deadline, "deadline"},
}};

}  // namespace

std::string_view to_string(MeetingGraphNodeKind kind) {
    for (const auto& [known, form] : FORMS) {
        if (known == kind) {
            return form;
        }
    }
    return "decision";  // unreachable: every kind has a form
}

std::optional<MeetingGraphNodeKind> meeting_graph_node_kind_from_str(std::string_view text) {
    for (const auto& [kind, form] : FORMS) {
        if (form == text) {
            return kind;
        }
    }
    return std::nullopt;
}

}  // namespace razuvod::rag
