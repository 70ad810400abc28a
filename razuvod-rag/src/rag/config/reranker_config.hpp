#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The alternatives of the reranker.
namespace reranker {

// No reranking: hits keep their score order.
struct None {
    bool operator==(const None&) const = default;
};

// A cross-encoder given by files. Its token ids are unsigned, unlike the embedder's.
struct Onnx {
    std::string onnx_path{};
    // The SentencePiece tokenizer model.
    std::string sp_model_path{};
    std::uint64_t max_len = 0;
    std::uint64_t pad_id = 0;
    std::uint64_t bos_id = 0;
    std::uint64_t eos_id = 0;
    std::uint64_t dim = 0;
    std::uint64_t batch = 0;
    // A fixed sequence length for a model whose input length is variable.
    std::optional<std::uint64_t> model_seq{};
    // Scores pass through a sigmoid, so they lie between 0 and 1.
    bool use_sigmoid = false;

    bool operator==(const Onnx&) const = default;
};

// The reranker built into the application (max_len 512, pad 3, bos 1, eos 2, dim 256,
// batch 16, no sigmoid).
struct BuiltInJapaneseXSmallV2Stat {
    bool operator==(const BuiltInJapaneseXSmallV2Stat&) const = default;
};

}  // namespace reranker

// The reranker of a corpus. JSON: one object, the camel-case tag first, then the alternative's
// members under their own names, "model_seq" null when absent.
struct RerankerConfig
    : std::variant<reranker::None, reranker::Onnx, reranker::BuiltInJapaneseXSmallV2Stat> {
    using variant::variant;

    // Registers `razuvod_rag::config::RerankerConfig`, internally tagged.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const RerankerConfig& config);
// The object form (tag anywhere, unknown keys skipped) or the array form [tag, members…].
json::ReadResult<RerankerConfig> read_json(const json::Tree& value, json::As<RerankerConfig>);
void write_debug(std::string& out, const RerankerConfig& config);

}  // namespace razuvod::rag
