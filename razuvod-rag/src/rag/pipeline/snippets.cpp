/*
 * Fills the hits in place, with one generator call per hit on its full text, and reports no error
 * to the caller.
 */
#include "rag/pipeline/snippets.hpp"

namespace razuvod::rag {

void add_snippets(SnippetGenerator& generator, std::span<Hit> hits, std::string_view query) {
    for (Hit& hit : hits) {
        Result<std::string> snippet = generator.generate(hit.text, query);
        if (snippet && !snippet->empty()) {
            hit.snippet_html = std::move(*snippet);
        }
    }
}

}  // namespace razuvod::rag
