/*
 * Gives the log lines of chat retrieval one shared target.
 */
#pragma once

#include <string_view>

namespace razuvod::app::rag_chat::retrieval {

inline constexpr std::string_view RETRIEVAL_LOG_TARGET = "razuvod_lib::rag_chat::retrieval";

}  // namespace razuvod::app::rag_chat::retrieval
