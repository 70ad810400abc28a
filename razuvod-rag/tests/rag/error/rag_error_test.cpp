/*
 * Pins the plain and debug text of the retrieval errors and shows that an error raised with fail
 * can be taken back out of a result with its type and values. The first case builds errors through
 * the factory functions and compares kind and both forms; the second passes one through a Result
 * and downcasts it.
 */
#include "rag/error/rag_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "error_stack/result.hpp"

namespace razuvod::rag {
namespace {

TEST(RagErrorTest, DisplaysAndDebugsEveryKind) {
    // The plain text is a prefix for the kind plus the message, except that onnx_runtime adds no
    // prefix, so its empty message gives an empty text. The debug form quotes the message and
    // escapes quotes inside it: say "x" becomes say \"x\". A kind without data, such as
    // LockPoisoned, has no parentheses.
    const struct {
        RagError error;
        RagError::Kind kind;
        std::string text;
        std::string debug;
    } cases[] = {
        {RagError::config("bad"), RagError::Kind::Config, "Configuration error: bad",
         "Config(\"bad\")"},
        {RagError::invalid_input("empty query"), RagError::Kind::InvalidInput,
         "Invalid input: empty query", "InvalidInput(\"empty query\")"},
        {RagError::lock_poisoned(), RagError::Kind::LockPoisoned, "Lock poisoned", "LockPoisoned"},
        {RagError::dim_mismatch(256, 384), RagError::Kind::DimMismatch,
         "Dimension mismatch: expected 256, got 384", "DimMismatch { expected: 256, got: 384 }"},
        {RagError::length_mismatch("3 ids, 2 texts"), RagError::Kind::LengthMismatch,
         "Length mismatch: 3 ids, 2 texts", "LengthMismatch(\"3 ids, 2 texts\")"},
        {RagError::embedder("no trainer spec"), RagError::Kind::Embedder,
         "Embedder error: no trainer spec", "Embedder(\"no trainer spec\")"},
        {RagError::morphological_analyzer("no dictionary"), RagError::Kind::MorphologicalAnalyzer,
         "Morphological analyzer error: no dictionary", "MorphologicalAnalyzer(\"no dictionary\")"},
        {RagError::onnx_runtime("Load model failed"), RagError::Kind::OnnxRuntime,
         "Load model failed", "OnnxRuntime(\"Load model failed\")"},
        {RagError::onnx_runtime(""), RagError::Kind::OnnxRuntime, "", "OnnxRuntime(\"\")"},
        {RagError::vector_index("bad magic"), RagError::Kind::VectorIndex,
         "Vector index error: bad magic", "VectorIndex(\"bad magic\")"},
        {RagError::out_of_memory("vector search"), RagError::Kind::OutOfMemory,
         "Out of memory: vector search", "OutOfMemory(\"vector search\")"},
        {RagError::config("say \"x\""), RagError::Kind::Config, "Configuration error: say \"x\"",
         "Config(\"say \\\"x\\\"\")"},
    };
    for (const auto& c : cases) {
        // The debug form labels the case because the plain text can be empty.
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug_string(), c.debug);
    }
}

TEST(RagErrorTest, IsTheRootOfTheStackItIsRaisedIn) {
    // The arguments are expected, then got; two different numbers make a swap visible.
    const auto raise = []() -> Result<int> { return fail(RagError::dim_mismatch(256, 384)); };
    const Result<int> result = raise();
    ASSERT_FALSE(result.has_value());
    const auto* root = downcast<RagError>(result.error().error());
    // The downcast gives a pointer, so a root of another type must stop the test before it is
    // dereferenced.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->expected(), 256u);
    EXPECT_EQ(root->got(), 384u);
    EXPECT_EQ(result.error().error().to_string(), "Dimension mismatch: expected 256, got 384");
}

}  // namespace
}  // namespace razuvod::rag
