#include "rag/analyzer/unidic_analyser.hpp"

#include "mecab/analyser.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {

Result<std::shared_ptr<const mecab::Analyser>> open_unidic_analyser(Location where) {
    auto analyser = mecab::Analyser::unidic(where);
    if (!analyser) {
        auto failure =
            fail(RagError::morphological_analyzer(analyser.error().error().to_string()), where);
        return std::unexpected(std::move(failure.error()).push_context("tokenizer", where));
    }
    return analyser;
}

}  // namespace razuvod::rag
