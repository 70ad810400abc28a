#pragma once

#include <cstddef>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/embedding/onnx_embedder.hpp"
#include "rag/embedding/onnx_model.hpp"
#include "rag/reranker/onnx_reranker.hpp"

namespace razuvod::rag {

// The model files of the built-in embedder and reranker and their shared tokenizer, built into
// the program or read from "<data directory>/resources/embedded".
inline constexpr std::string_view BUILT_IN_EMBEDDER_FILE = "rag_embedder.onnx";
inline constexpr std::string_view BUILT_IN_RERANKER_FILE = "rag_reranker.onnx";
inline constexpr std::string_view BUILT_IN_TOKENIZER_FILE = "rag_sentencepiece.model";

inline constexpr OnnxModelSettings BUILT_IN_EMBEDDER_SETTINGS{
    .max_len = 512, .pad_id = 3, .bos_id = 1, .eos_id = 2, .dim = 256, .batch = 16};
inline constexpr OnnxModelSettings BUILT_IN_RERANKER_SETTINGS = BUILT_IN_EMBEDDER_SETTINGS;
inline constexpr std::size_t BUILT_IN_RERANKER_MODEL_SEQ = 256;

// The built-in embedder and reranker (the reranker without the logistic function). Each model
// and the tokenizer are loaded once per process, on first use, and shared by every embedder
// and reranker made here; a failed load is tried again on the next call. A file found in
// neither place fails with an I/O error naming it and the folder searched.
Result<OnnxEmbedder> built_in_embedder(Location where = std::source_location::current());
Result<OnnxReranker> built_in_reranker(Location where = std::source_location::current());

}  // namespace razuvod::rag
