#pragma once

#include <concepts>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/types/document.hpp"

namespace razuvod::rag {

// Where a corpus's documents come from: a folder, or documents handed over in memory.
// Loading is a blocking call.
template <class S>
concept DocumentSource = requires(S& source) {
    { source.load_documents() } -> std::same_as<Result<std::vector<Document>>>;
};

}  // namespace razuvod::rag
