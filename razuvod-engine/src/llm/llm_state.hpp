#pragma once

#include <cstdint>

namespace razuvod::engine::llm {

// The lifecycle of a loaded language model, as the worker reports it.
enum class LLMState : std::uint8_t { NotStarted, Loading, Ready, Running };

}  // namespace razuvod::engine::llm
