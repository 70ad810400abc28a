#pragma once

#include <string>
#include <unordered_set>

namespace razuvod::rag {

// The distinct document ids a store or a corpus holds.
using DocIdSet = std::unordered_set<std::string>;

}  // namespace razuvod::rag
