#pragma once

#include <string_view>
#include <vector>

#include "rag/meeting_graph/meeting_graph_node.hpp"

namespace razuvod::rag {

// The decisions, action items and deadlines of a meeting record's text, one node per line
// that a cue word or a date-like token classifies, in line order. Lines are trimmed of Unicode
// white space (so CRLF and LF give the same nodes); cue words match case-sensitively.
std::vector<MeetingGraphNode> extract_meeting_graph_nodes(std::string_view text);

}  // namespace razuvod::rag
