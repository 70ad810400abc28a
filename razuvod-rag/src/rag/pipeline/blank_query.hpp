#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// True for a query of Unicode white space only (U+3000 included), the empty one too: such a
// query is never embedded.
bool is_blank_query(std::string_view query);

class Embedder;

// The query's vector for a search of `k` hits; none when nothing can match (k 0, a blank query)
// or the embedder answers nothing, so the search finds nothing.
Result<std::optional<std::vector<float>>> query_vector(Embedder& embedder, std::string_view query,
                                                       std::size_t k);

}  // namespace razuvod::rag
