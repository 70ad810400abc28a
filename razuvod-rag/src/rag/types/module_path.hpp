#pragma once

#include <string_view>

namespace razuvod::rag {

// The module path under which the front-end's type catalogue holds the retrieval records.
inline constexpr std::string_view RAG_TYPES_MODULE = "razuvod_rag::types";

}  // namespace razuvod::rag
