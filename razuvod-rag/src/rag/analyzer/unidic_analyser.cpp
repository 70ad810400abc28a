/*
 * Opens the UniDic analyser and, on failure, rebuilds the error as the library's own.
 */
#include "rag/analyzer/unidic_analyser.hpp"

#include "mecab/analyser.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {

ErrorStack analyser_open_error(const ErrorStack& cause, Location where) {
    // Only the cause's message text is carried over; the new error's location is the caller's,
    // passed down as `where`.
    ErrorStack error =
        fail(RagError::morphological_analyzer(cause.error().to_string()), where).error();
    return std::move(error).push_context("tokenizer", where);
}

Result<std::shared_ptr<const mecab::Analyser>> open_unidic_analyser(Location where) {
    auto analyser = mecab::Analyser::unidic(where);
    if (!analyser) {
        return std::unexpected(analyser_open_error(analyser.error(), where));
    }
    return analyser;
}

}  // namespace razuvod::rag
