#pragma once

#include <string_view>

namespace razuvod::rag {

// The module paths under which the front-end's type catalogue holds the configuration types.
inline constexpr std::string_view RAG_CONFIG_MODULE = "razuvod_rag::config";
inline constexpr std::string_view RAG_CHUNKER_MODULE = "razuvod_rag::chunker";
inline constexpr std::string_view RAG_CONTEXT_EXPANSION_MODULE = "razuvod_rag::context_expansion";
inline constexpr std::string_view RAG_LEXICAL_MODULE = "razuvod_rag::lexical";

}  // namespace razuvod::rag
