#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The column that orders a history search.
enum class TranscriptHistoryOrderBy : std::uint8_t {
    CreatedAt,
    StartedAt,
    FinishedAt,
    Duration,
    Title,
    SpeakerCount,
    Priority,
    UpdatedAt,
};

// The value's name ("SpeakerCount").
std::string_view history_order_by_name(TranscriptHistoryOrderBy order_by);
// The ordering column of transcript_history ("speaker_count").
std::string_view history_order_by_column(TranscriptHistoryOrderBy order_by);
// Whether the column holds time texts.
bool history_order_by_time(TranscriptHistoryOrderBy order_by);

// The name as a JSON string, or an object whose single key is the name and whose value is null.
// Another name is an "unknown variant" error listing the eight; another JSON type is an invalid
// type, expected "string or map".
json::ReadResult<TranscriptHistoryOrderBy> read_json(const json::Tree& value,
                                                     json::As<TranscriptHistoryOrderBy>);

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptHistoryOrderBy>);

// The value's name.
void write_debug(std::string& out, TranscriptHistoryOrderBy order_by);

}  // namespace razuvod::engine
