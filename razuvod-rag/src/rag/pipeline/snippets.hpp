#pragma once

#include <span>
#include <string_view>

#include "rag/snippet/snippet_generator.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// Sets each hit's snippet for the query; a hit whose snippet is empty or fails keeps what it
// had, and the failure is dropped.
void add_snippets(SnippetGenerator& generator, std::span<Hit> hits, std::string_view query);

}  // namespace razuvod::rag
