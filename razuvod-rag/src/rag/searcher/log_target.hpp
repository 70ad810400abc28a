#pragma once

#include <string_view>

namespace razuvod::rag {

// The log target of the corpus searcher and its source ingestion.
inline constexpr std::string_view SEARCHER_LOG_TARGET = "razuvod_rag::searcher";

}  // namespace razuvod::rag
