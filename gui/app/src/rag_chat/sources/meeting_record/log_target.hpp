#pragma once

#include <string_view>

namespace razuvod::app::rag_chat::sources::meeting_record {

// The log target of the meeting records read as chat sources.
inline constexpr std::string_view MEETING_RECORD_LOG_TARGET =
    "razuvod_lib::rag_chat::sources::meeting_record";

}  // namespace razuvod::app::rag_chat::sources::meeting_record
