#pragma once

// The chunk ids of a list of hits, in order: what ranking checks compare.

#include <string>
#include <vector>

#include "rag/types/hit.hpp"

namespace razuvod::rag::testing {

inline std::vector<std::string> chunk_ids(const std::vector<Hit>& hits) {
    std::vector<std::string> ids;
    ids.reserve(hits.size());
    for (const Hit& hit : hits) {
        ids.push_back(hit.chunk_id);
    }
    return ids;
}

}  // namespace razuvod::rag::testing
