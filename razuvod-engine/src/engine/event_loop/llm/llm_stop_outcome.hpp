#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

// The answer to a request to stop the model unless something still uses it.
enum class LLMStopOutcome : std::uint8_t {
    // The model was loaded and has been stopped.
    Stopped,
    // A lease on the loop is held, so the model was left running.
    StillInUse,
    // No model was loaded.
    AlreadyStopped,
};

// "Stopped", "StillInUse", "AlreadyStopped".
std::string_view llm_stop_outcome_name(LLMStopOutcome outcome);

// The variant name as a string.
void write_json(json::Writer& writer, LLMStopOutcome outcome);
json::ReadResult<LLMStopOutcome> read_json(const json::Tree& value, json::As<LLMStopOutcome>);
// The enumeration "LLMStopOutcome" in module "razuvod_engine::engine::event_loop::llm".
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LLMStopOutcome>);

}  // namespace razuvod::engine
