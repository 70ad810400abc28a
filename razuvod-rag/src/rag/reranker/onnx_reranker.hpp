#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/session.hpp"
#include "rag/embedding/onnx_model.hpp"
#include "rag/embedding/token_rows.hpp"
#include "rag/reranker/reranker.hpp"
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"

namespace razuvod::rag {

// Shortens a (query, passage) pair of ids until both together fit the budget, one token at a
// time from the end of the longer one (the query when both are equally long).
void fit_pair_to_budget(std::vector<std::int64_t>& query, std::vector<std::int64_t>& passage,
                        std::size_t budget);

// The production reranker: a cross-encoder ONNX model that scores each (query, hit text) pair;
// the hits come back rescored, highest first (ties and NaN scores, last, keep their order).
// A row is the begin id, query, end id twice, passage, end id, padding. A pair is fitted to
// min(max_len, L) - 4 tokens, L being `model_seq` or else `max_len`, so its closing end id is
// never cut off. A fixed-shape model gets exactly `batch` rows of exactly L positions in every
// call; a model whose input dimensions are all open gets the real rows only, padded to the
// longest.
class OnnxReranker final : public Reranker {
  public:
    static Result<OnnxReranker> create(const std::filesystem::path& onnx_path,
                                       const std::filesystem::path& sp_model_path,
                                       const OnnxModelSettings& settings,
                                       std::optional<std::size_t> model_seq,
                                       Location where = std::source_location::current());
    static Result<OnnxReranker> create_from_memory(
        std::span<const std::byte> onnx_model, std::span<const std::byte> sp_model,
        const OnnxModelSettings& settings, std::optional<std::size_t> model_seq,
        Location where = std::source_location::current());

    // Over a tokenizer and session that others may share (the built-in models).
    OnnxReranker(OnnxModelParts parts, const OnnxModelSettings& settings,
                 std::optional<std::size_t> model_seq);

    // Whether each score passes through the logistic function; off after construction.
    void set_use_sigmoid(bool use_sigmoid) noexcept { use_sigmoid_ = use_sigmoid; }
    bool use_sigmoid() const noexcept { return use_sigmoid_; }

    Result<std::vector<Hit>> rerank(std::string_view query, std::span<const Hit> hits) override;

    // The rows of one model call over these pairs (at most `batch`), framed for the model.
    Result<TokenRows> encode_pairs(
        std::span<const std::pair<std::string_view, std::string_view>> pairs,
        Location where = std::source_location::current()) const;

  private:
    // One score per real row of a call's first output, the call having had `sent_rows` rows.
    Result<std::vector<float>> read_scores(const std::vector<ort::Tensor>& outputs,
                                           std::size_t sent_rows, std::size_t real_rows,
                                           Location where = std::source_location::current()) const;

    OnnxModelParts parts_;
    OnnxModelSettings settings_;
    std::size_t row_length_;
    CallFraming framing_;
    bool use_sigmoid_ = false;
};

}  // namespace razuvod::rag
