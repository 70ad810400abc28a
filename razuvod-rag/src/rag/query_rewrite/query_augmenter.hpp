#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// Widens one question into several search queries; supplied by the caller of the corpus.
class QueryAugmenter {
  public:
    virtual Result<std::vector<std::string>> augment(std::string_view query) = 0;

    virtual ~QueryAugmenter() = default;
};

}  // namespace razuvod::rag
