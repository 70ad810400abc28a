#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The run state of a recording session, as its instance loop reports it. The order is the
// front-end's; no step of the loop enters Pausing.
enum class TranscriptInstanceState : std::uint8_t {
    Idle,
    Transcribing,
    Pausing,
    Stopping,
    Finished,
    Closed,
};

// The value's name, "Idle" … "Closed"; also its JSON form.
std::string_view transcript_instance_state_name(TranscriptInstanceState state);

void write_json(json::Writer& writer, TranscriptInstanceState state);

// The string union "TranscriptInstanceState" in module
// "razuvod_engine::engine::event_loop::transcript_instance".
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptInstanceState>);

}  // namespace razuvod::engine
