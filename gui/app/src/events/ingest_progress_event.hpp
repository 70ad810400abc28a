#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "events/event_name.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::rag {

// The step an ingestion is at: "enumerating", "extracting", "ingesting", "done", "failed".
enum class RagIngestPhase : std::uint8_t { Enumerating, Extracting, Ingesting, Done, Failed };
void write_json(json::Writer& writer, RagIngestPhase phase);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagIngestPhase>);

// The progress of an ingestion, for the front-end.
struct RagIngestProgressEvent {
    RZ_UI_EVENT_NAMES(RagIngestProgressEvent);

    // Documents found; 0 before enumeration.
    std::uint64_t total = 0;
    // Documents ingested so far.
    std::uint64_t done = 0;
    // The chat source; none when the ingestion was not started through one.
    std::optional<std::int64_t> source_id{};
    // The root being ingested.
    std::optional<std::string> path{};
    RagIngestPhase phase = RagIngestPhase::Enumerating;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"total","done","sourceId","path","phase"}
void write_json(json::Writer& writer, const RagIngestProgressEvent& event);

}  // namespace razuvod::app::rag
