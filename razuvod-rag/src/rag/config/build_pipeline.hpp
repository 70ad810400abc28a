#pragma once

#include <filesystem>
#include <memory>

#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/pipeline/rag_retriever.hpp"

namespace razuvod::rag {

// The working pipeline of the corpus `config` describes: its embedder and reranker (a
// pass-through one when none is configured), its stores described but not opened, and the
// snippet generator, assembled as the vector-only or the hybrid pipeline. Paths reach the model
// loaders and the stores as configured. A failing step returns its error unchanged and releases
// what was made; a hybrid corpus without a full-text store fails with RagError::Config.
// `index_key_file` is the installation key a persistent vector store checks its index with.
Result<std::unique_ptr<RagRetriever>> build_pipeline(RagConfig config,
                                                     std::filesystem::path index_key_file);

}  // namespace razuvod::rag
