#pragma once

#include <string_view>

namespace razuvod::engine {

// The log target of the query augmenter and the query rewriter.
inline constexpr std::string_view RAG_QUERY_LOG_TARGET = "razuvod_engine::rag";

}  // namespace razuvod::engine
