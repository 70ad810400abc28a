#pragma once

#include <cstdint>

namespace razuvod::engine {

// The one-byte language-model kind that keys the engine's LLM loops; its values come with the
// model catalogue.
enum class AIModelType : std::uint8_t;

// The configuration an LLM loop is created with; its contents come with the LLM service.
struct LLMConfig {};

}  // namespace razuvod::engine
