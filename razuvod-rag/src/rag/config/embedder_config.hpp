#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The alternatives of the embedding model.
namespace embedder {

// A model given by files.
struct Onnx {
    std::string onnx_path{};
    // The SentencePiece tokenizer model.
    std::string sp_model_path{};
    // Longer input is truncated to this many tokens.
    std::uint64_t max_len = 0;
    std::int64_t pad_id = 0;
    std::int64_t bos_id = 0;
    std::int64_t eos_id = 0;
    std::uint64_t dim = 0;
    // The batch size preferred during ingest.
    std::uint64_t batch = 0;

    bool operator==(const Onnx&) const = default;
};

// The model built into the application (max_len 512, pad 3, bos 1, eos 2, dim 256, batch 16).
struct BuiltInRuri30mStatV3 {
    bool operator==(const BuiltInRuri30mStatV3&) const = default;
};

// A hashing embedder for checks and tests.
struct Mock {
    std::uint64_t dim = 0;
    // The size of the pseudo-vocabulary input text is hashed into.
    std::uint64_t vocab = 0;

    bool operator==(const Mock&) const = default;
};

}  // namespace embedder

// The sentence-embedding model of a corpus. JSON: one object, the camel-case tag first, then
// the alternative's members under their own names: {"type":"mock","dim":8,"vocab":1000}.
struct EmbedderConfig
    : std::variant<embedder::Onnx, embedder::BuiltInRuri30mStatV3, embedder::Mock> {
    using variant::variant;

    // Registers `razuvod_rag::config::EmbedderConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const EmbedderConfig& config);
// The object form (tag anywhere, unknown keys skipped) or the array form [tag, members…].
json::ReadResult<EmbedderConfig> read_json(const json::Tree& value, json::As<EmbedderConfig>);
// Mock { dim: 8, vocab: 1000 }, BuiltInRuri30mStatV3
void write_debug(std::string& out, const EmbedderConfig& config);

}  // namespace razuvod::rag
