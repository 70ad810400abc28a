#pragma once

#include <filesystem>
#include <string_view>

#include "ort/data_directory.hpp"
#include "test_paths.hpp"

namespace razuvod::test_support {

// The generated fixture models as the retrieval library's built-in ones, in
// <data_dir>/resources/embedded, which ONNX Runtime's data directory then names: the SentencePiece
// tokenizer, the fixture graph `embedder` as the embedder and the graph `reranker` (by default the
// one scoring a pair by the sum of its ids) as the reranker.
inline void install_built_in_rag_models(const std::filesystem::path& data_dir,
                                        std::string_view embedder,
                                        std::string_view reranker = "rag_scores.onnx") {
    const std::filesystem::path fixtures = RAZUVOD_FIXTURES_DIR;
    const std::filesystem::path folder = data_dir / "resources" / "embedded";
    std::filesystem::create_directories(folder);
    const auto install = [&](std::string_view fixture, std::string_view built_in) {
        std::filesystem::copy_file(fixtures / fixture, folder / built_in,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    install("sentencepiece_unigram.model", "rag_sentencepiece.model");
    install(embedder, "rag_embedder.onnx");
    install(reranker, "rag_reranker.onnx");
    ort::set_data_directory(data_dir);
}

}  // namespace razuvod::test_support
