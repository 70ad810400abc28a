#pragma once

#include <filesystem>

#include "test_paths.hpp"

namespace razuvod::rag::testing {

// The folder of the generated test models.
inline const std::filesystem::path FIXTURES = RAZUVOD_FIXTURES_DIR;
// The SentencePiece model that the embedder and reranker fixtures are paired with.
inline const std::filesystem::path TOKENIZER = FIXTURES / "sentencepiece_unigram.model";

}  // namespace razuvod::rag::testing
