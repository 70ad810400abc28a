/*
 * Points the program at an empty temporary data directory, fills it step by step, and checks after
 * each step what the loaders of the built-in embedder and reranker report. The steps depend on
 * their order: at first no file exists, then the tokenizer alone, then both ONNX models, and at
 * the end the folder is deleted. A failed load must leave the next call free to try again, while a
 * successful one must be kept for later calls.
 */
#include "rag/built_in/built_in_models.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "foreign/io_error.hpp"
#include "ort/data_directory.hpp"
#include "rag/model_fixtures.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;

using testing::FIXTURES;

// The build carries no built-in retrieval models, so they come from the data directory.
TEST(BuiltInModelsTest, NamesTheMissingFileThenLoadsTheFilesOfTheDataDirectory) {
    const test_support::TempDir data;
    ort::set_data_directory(data.path());
    const std::filesystem::path folder = data.path() / "resources" / "embedded";

    const auto missing = built_in_embedder();
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().error().is<IoError>());
    const std::string text = missing.error().error().to_string();
    EXPECT_NE(text.find("rag_sentencepiece.model"), std::string::npos) << text;
    EXPECT_NE(text.find(folder.native()), std::string::npos) << text;

    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(FIXTURES / "sentencepiece_unigram.model",
                               folder / "rag_sentencepiece.model");
    // The tokenizer is the one file present at this point, so the error has to name the reranker's
    // own model.
    const auto no_reranker = built_in_reranker();
    ASSERT_FALSE(no_reranker.has_value());
    EXPECT_NE(no_reranker.error().error().to_string().find("rag_reranker.onnx"), std::string::npos);

    // Models of the built-in shapes: [16, L] in, [16, L] and [16] out.
    std::filesystem::copy_file(FIXTURES / "rag_echo.onnx", folder / "rag_embedder.onnx");
    std::filesystem::copy_file(FIXTURES / "rag_scores.onnx", folder / "rag_reranker.onnx");
    OnnxEmbedder embedder = ok(built_in_embedder());
    EXPECT_EQ(embedder.dim(), 256U);
    EXPECT_EQ(embedder.preferred_batch(), 16U);
    const std::vector<std::string_view> texts = {"会議"};
    // The result for one text has twice dim() entries: 2 x 256 = 512.
    EXPECT_EQ(ok(embedder.embed(texts)).at(0).size(), 512U);

    OnnxReranker reranker = ok(built_in_reranker());
    EXPECT_FALSE(reranker.use_sigmoid());
    const std::vector<Hit> hits = {{.chunk_id = "a", .text = "予算"},
                                   {.chunk_id = "b", .text = "会議"}};
    // Two hits fill a part of the 16 rows the model takes, and the unused rows must not show up as
    // extra results.
    EXPECT_EQ(ok(reranker.rerank("会議", hits)).size(), 2U);

    // Loaded once: the files are no longer needed.
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(built_in_embedder().has_value());
    EXPECT_TRUE(built_in_reranker().has_value());
}

}  // namespace
}  // namespace razuvod::rag
