#pragma once

#include <string_view>

namespace razuvod::app::llm {

// The log target of the LLM start-up and the front-end's LLM commands.
inline constexpr std::string_view LOG_TARGET = "razuvod_lib::llm";

}  // namespace razuvod::app::llm
