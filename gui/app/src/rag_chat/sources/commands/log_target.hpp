#pragma once

#include <string_view>

namespace razuvod::app {

// The log target of the source commands and the engine jobs they start.
inline constexpr std::string_view SOURCE_COMMANDS_LOG_TARGET =
    "razuvod_lib::rag_chat::sources::commands";

}  // namespace razuvod::app
