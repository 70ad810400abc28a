#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::rag {

// Makes the highlighted snippet of a chunk for a query.
class SnippetGenerator {
  public:
    // An HTML fragment; empty for no snippet. Callers ignore a failure.
    virtual Result<std::string> generate(std::string_view chunk_text, std::string_view query) = 0;

    virtual ~SnippetGenerator() = default;
};

}  // namespace razuvod::rag
