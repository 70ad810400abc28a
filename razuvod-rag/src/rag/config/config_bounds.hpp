#pragma once

// What a corpus configuration read from its file may hold. The file lies in a folder that may
// come from elsewhere: a value out of these bounds would size an allocation without limit or
// silently switch a feature off, and a model path outside the corpus folder would let that
// folder choose which of the user's files are loaded as models.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"

namespace razuvod::rag {

// Embedding dimensions: far beyond any sentence-embedding model.
inline constexpr std::uint64_t MAX_EMBEDDING_DIM = 65536;
// Token rows of a model (max_len, model_seq).
inline constexpr std::uint64_t MAX_MODEL_TOKENS = 8192;
// Rows of one model call (batch).
inline constexpr std::uint64_t MAX_MODEL_BATCH = 1024;
// Candidates carried into the diversity selection, in multiples of the hits asked for.
inline constexpr std::uint64_t MAX_MMR_CANDIDATE_MULTIPLIER = 100;

// RagError::Config naming the first value out of bounds: an embedding dimension outside 1 to
// MAX_EMBEDDING_DIM, a model's max_len or model_seq outside 1 to MAX_MODEL_TOKENS, its batch
// above MAX_MODEL_BATCH, "mmrLambda" that is not a number from 0 to 1, "mmrCandidateMultiplier"
// outside 1 to MAX_MMR_CANDIDATE_MULTIPLIER, or a model file that is not named relative to the
// corpus folder (absolute, empty, or reaching out of it through "..").
Result<void> check_config_bounds(const RagConfig& config,
                                 Location where = std::source_location::current());

// `config` with the model files of its ONNX embedder and reranker joined onto `folder`, the
// corpus folder they are named relative to.
RagConfig with_model_files_in(RagConfig config, const std::filesystem::path& folder);

}  // namespace razuvod::rag
