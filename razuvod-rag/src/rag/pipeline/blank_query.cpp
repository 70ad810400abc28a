/*
 * Turns a search query into its vector, and settles the cases without one before the embedder is
 * called.
 */
#include "rag/pipeline/blank_query.hpp"

#include "rag/embedding/embedder.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {

bool is_blank_query(std::string_view query) {
    return utf8::trim_white_space(query).empty();
}

Result<std::optional<std::vector<float>>> query_vector(Embedder& embedder, std::string_view query,
                                                       std::size_t k) {
    // Returning an empty optional keeps "nothing to search" apart from an embedder failure, which
    // RZ_TRY passes on as an error.
    if (k == 0 || is_blank_query(query)) {
        return std::nullopt;
    }
    const std::string_view texts[] = {query};
    std::vector<std::vector<float>> embedded = RZ_TRY(embedder.embed(texts));
    if (embedded.empty()) {
        return std::nullopt;
    }
    return std::move(embedded.front());
}

}  // namespace razuvod::rag
