#pragma once

#include <cstdint>
#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::rag {

// The error kind of the retrieval library. Every raising site makes it the root of a new stack:
// `return fail(RagError::config("…"));`.
//     text   "Configuration error: {message}", "Dimension mismatch: expected 256, got 384", …
//     debug  Config("{message}"), DimMismatch { expected: 256, got: 384 }, LockPoisoned, …
class RagError final : public ErrorObject {
  public:
    enum class Kind : std::uint8_t {
        Config,
        InvalidInput,
        LockPoisoned,
        DimMismatch,
        LengthMismatch,
        Embedder,
        MorphologicalAnalyzer,
        // A failure of the model runtime, shown as its own message alone.
        OnnxRuntime,
        // A failure of the approximate vector index (faiss), with its message.
        VectorIndex,
        // An allocation that failed, with what it was for: that operation fails, not the process.
        OutOfMemory,
    };

    static RagError config(std::string message);
    static RagError invalid_input(std::string message);
    static RagError lock_poisoned();
    // A vector of length `got` where the store or the embeddings have dimension `expected`.
    static RagError dim_mismatch(std::uint64_t expected, std::uint64_t got);
    static RagError length_mismatch(std::string message);
    static RagError embedder(std::string message);
    static RagError morphological_analyzer(std::string message);
    static RagError onnx_runtime(std::string message);
    static RagError vector_index(std::string message);
    static RagError out_of_memory(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The message of every kind that carries one; empty for the others.
    const std::string& message() const noexcept { return message_; }
    // The dimensions of DimMismatch; 0 for the other kinds.
    std::uint64_t expected() const noexcept { return expected_; }
    std::uint64_t got() const noexcept { return got_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    RagError(Kind kind, std::string message, std::uint64_t expected = 0, std::uint64_t got = 0)
        : kind_(kind), message_(std::move(message)), expected_(expected), got_(got) {}

    Kind kind_;
    std::string message_;
    std::uint64_t expected_;
    std::uint64_t got_;
};

}  // namespace razuvod::rag
