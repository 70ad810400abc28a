#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace razuvod::rag {

// What a line of a meeting record says. Stored as "decision", "actionItem", "deadline".
enum class MeetingGraphNodeKind {
    Decision,
    ActionItem,
    Deadline,
};

std::string_view to_string(MeetingGraphNodeKind kind);
// Only the exact stored forms.
std::optional<MeetingGraphNodeKind> meeting_graph_node_kind_from_str(std::string_view text);

// One line picked out of a meeting record: its kind and the whole line, trimmed.
struct MeetingGraphNode {
    MeetingGraphNodeKind kind = MeetingGraphNodeKind::Decision;
    std::string text{};

    bool operator==(const MeetingGraphNode&) const = default;
};

}  // namespace razuvod::rag
