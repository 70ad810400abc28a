#pragma once

#include "models/ai_model_type.hpp"

namespace razuvod::engine {

// The model kind that keys the engine's LLM loops.
using models::AIModelType;

// The configuration an LLM loop is created with; its contents come with the LLM service.
struct LLMConfig {};

}  // namespace razuvod::engine
