/*
 * Creates the library's errors and renders them in two forms. The factories store a kind with
 * either a message or, for DimMismatch, two numbers. write_text and write_debug write LockPoisoned
 * and DimMismatch themselves, and take the prefix or name of the other kinds from message_kind.
 * Both append to the caller's string and leave what it already holds.
 */
#include "rag/error/rag_error.hpp"

#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace razuvod::rag {
namespace {

// How each kind with a message is named in the debug form and introduced in the text form.
struct MessageKind {
    std::string_view name;
    std::string_view prefix;
};

// Has no default label, so that compilers which check enum switches can point out a new kind that
// lacks an entry here.
MessageKind message_kind(RagError::Kind kind) {
    switch (kind) {
        case RagError::Kind::Config:
            return {"Config", "Configuration error: "};
        case RagError::Kind::InvalidInput:
            return {"InvalidInput", "Invalid input: "};
        case RagError::Kind::LengthMismatch:
            return {"LengthMismatch", "Length mismatch: "};
        case RagError::Kind::Embedder:
            return {"Embedder", "Embedder error: "};
        case RagError::Kind::MorphologicalAnalyzer:
            return {"MorphologicalAnalyzer", "Morphological analyzer error: "};
        case RagError::Kind::OnnxRuntime:
            // The empty prefix makes the text form the runtime's message alone; the debug form
            // still names the kind.
            return {"OnnxRuntime", ""};
        case RagError::Kind::VectorIndex:
            return {"VectorIndex", "Vector index error: "};
        case RagError::Kind::OutOfMemory:
            return {"OutOfMemory", "Out of memory: "};
        // These two carry no message and are written out by both callers before they get here; for
        // them the result would be two empty views.
        case RagError::Kind::LockPoisoned:
        case RagError::Kind::DimMismatch:
            break;
    }
    return {};
}

}  // namespace

RagError RagError::config(std::string message) {
    return {Kind::Config, std::move(message)};
}
RagError RagError::invalid_input(std::string message) {
    return {Kind::InvalidInput, std::move(message)};
}
RagError RagError::lock_poisoned() {
    return {Kind::LockPoisoned, {}};
}
RagError RagError::dim_mismatch(std::uint64_t expected, std::uint64_t got) {
    // The message stays empty, as the text is built from the two numbers only when the error is
    // written.
    return {Kind::DimMismatch, {}, expected, got};
}
RagError RagError::length_mismatch(std::string message) {
    return {Kind::LengthMismatch, std::move(message)};
}
RagError RagError::embedder(std::string message) {
    return {Kind::Embedder, std::move(message)};
}
RagError RagError::morphological_analyzer(std::string message) {
    return {Kind::MorphologicalAnalyzer, std::move(message)};
}
RagError RagError::onnx_runtime(std::string message) {
    return {Kind::OnnxRuntime, std::move(message)};
}
RagError RagError::vector_index(std::string message) {
    return {Kind::VectorIndex, std::move(message)};
}
RagError RagError::out_of_memory(std::string message) {
    return {Kind::OutOfMemory, std::move(message)};
}

void RagError::write_text(std::string& out) const {
    switch (kind_) {
        case Kind::LockPoisoned:
            out += "Lock poisoned";
            return;
        case Kind::DimMismatch:
            fmt::format_to(std::back_inserter(out), "Dimension mismatch: expected {}, got {}",
                           expected_, got_);
            return;
        // The prefix goes straight before the message: InvalidInput with "empty query" reads
        // "Invalid input: empty query".
        default:
            out += message_kind(kind_).prefix;
            out += message_;
    }
}

void RagError::write_debug(std::string& out) const {
    switch (kind_) {
        case Kind::LockPoisoned:
            out += "LockPoisoned";
            return;
        case Kind::DimMismatch:
            // Doubled braces are fmt's escape for literal ones, giving DimMismatch { expected:
            // 256, got: 384 }.
            fmt::format_to(std::back_inserter(out), "DimMismatch {{ expected: {}, got: {} }}",
                           expected_, got_);
            return;
        default:
            out += message_kind(kind_).name;
            out += '(';
            write_quoted(out, message_);
            out += ')';
    }
}

}  // namespace razuvod::rag
