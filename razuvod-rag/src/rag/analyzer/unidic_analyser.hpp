#pragma once

#include <memory>
#include <source_location>

#include "error_stack/result.hpp"

namespace razuvod::mecab {
class Analyser;
}

namespace razuvod::rag {

// The process's UniDic analyser, shared by the highlighter, the full-text store and the reading
// text. A dictionary MeCab cannot load fails with RagError::MorphologicalAnalyzer carrying
// MeCab's message (which names the folder), in the context "tokenizer".
Result<std::shared_ptr<const mecab::Analyser>> open_unidic_analyser(
    Location where = std::source_location::current());

// The library's error for an analyser that could not be opened: MorphologicalAnalyzer with the
// analyser's message, in the context "tokenizer".
ErrorStack analyser_open_error(const ErrorStack& cause,
                               Location where = std::source_location::current());

}  // namespace razuvod::rag
