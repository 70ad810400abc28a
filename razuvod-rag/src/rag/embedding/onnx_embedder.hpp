#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/session.hpp"
#include "rag/embedding/embedder.hpp"
#include "rag/embedding/onnx_model.hpp"
#include "rag/embedding/token_rows.hpp"
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"

namespace razuvod::rag {

// The production embedder: a sentence-embedding ONNX model, pooled inside ([rows, dim] out) or
// giving one vector per position ([rows, length, dim] out, mean-pooled here over the text's
// positions). A row is the begin id, the text's first max_len - 2 ids, the end id, then
// padding. A fixed-shape model gets exactly `batch` rows of exactly `max_len` positions in every
// call, short batches filled with empty texts whose rows are never read back; a model whose
// input dimensions are all open gets the real rows only, padded to the longest. Each real
// row's vector is scaled to unit length.
class OnnxEmbedder final : public Embedder {
  public:
    static Result<OnnxEmbedder> create(const std::filesystem::path& onnx_path,
                                       const std::filesystem::path& sp_model_path,
                                       const OnnxModelSettings& settings,
                                       Location where = std::source_location::current());
    static Result<OnnxEmbedder> create_from_memory(
        std::span<const std::byte> onnx_model, std::span<const std::byte> sp_model,
        const OnnxModelSettings& settings, Location where = std::source_location::current());

    // Over a tokenizer and session that others may share (the built-in models).
    OnnxEmbedder(OnnxModelParts parts, const OnnxModelSettings& settings);

    // One vector per text; the model's output per row decides the length, whatever dim() says.
    Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts) override;
    std::size_t dim() const override { return settings_.dim; }
    std::optional<std::size_t> preferred_batch() const override { return settings_.batch; }

    // The rows of one model call over these texts (at most `batch`), framed for the model.
    Result<TokenRows> encode_texts(std::span<const std::string_view> texts,
                                   Location where = std::source_location::current()) const;

  private:
    OnnxModelParts parts_;
    OnnxModelSettings settings_;
    CallFraming framing_;
};

}  // namespace razuvod::rag
