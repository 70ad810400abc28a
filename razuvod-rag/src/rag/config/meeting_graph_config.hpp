#pragma once

#include <cstdint>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The meeting graph: decisions, action items and deadlines taken from meeting-record summaries
// at ingest and added to the hits of a search. It has no built-in cap: a configuration that
// enables it states one. JSON: {"maxRelatedNodesPerMeeting":3}.
struct MeetingGraphConfig {
    // The most nodes of one meeting added to the results of one search.
    std::uint64_t max_related_nodes_per_meeting = 0;

    bool operator==(const MeetingGraphConfig&) const = default;

    // Registers `razuvod_rag::config::MeetingGraphConfig`.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const MeetingGraphConfig& config);
// The object form (the cap required) or [cap].
json::ReadResult<MeetingGraphConfig> read_json(const json::Tree& value,
                                               json::As<MeetingGraphConfig>);
void write_debug(std::string& out, const MeetingGraphConfig& config);

}  // namespace razuvod::rag
