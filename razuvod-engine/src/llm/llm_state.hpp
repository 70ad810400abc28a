#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine::llm {

// The activity of one model: its facade's watch value, and what the worker reports.
enum class LLMState : std::uint8_t { NotStarted, Loading, Ready, Running };

// "NotStarted", "Loading", "Ready", "Running".
std::string_view llm_state_name(LLMState state);

// {"type": the variant name}
void write_json(json::Writer& writer, LLMState state);
// The union "LLMState" in module "razuvod_engine::llm::llm_impl", tagged by "type".
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LLMState>);

}  // namespace razuvod::engine::llm
