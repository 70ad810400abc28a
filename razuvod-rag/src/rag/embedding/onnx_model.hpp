#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "ort/session.hpp"
#include "rag/embedding/token_rows.hpp"
#include "rag/tokenizer/sentencepiece_tokenizer.hpp"

namespace razuvod::rag {

// How the embedder and the reranker frame their model calls.
struct OnnxModelSettings {
    // Tokens per row (the embedder) or per pair (the reranker), special ids included.
    std::size_t max_len = 0;
    std::int64_t pad_id = 0;
    std::int64_t bos_id = 0;
    std::int64_t eos_id = 0;
    // What the embedder reports as its vector length; the reranker only logs it.
    std::size_t dim = 0;
    // Rows of every model call; 0 counts as 1.
    std::size_t batch = 0;
};

// The session of an embedding or reranking model, on ONNX Runtime's CPU execution at the
// layout optimisation level. A refused level and a failed load arrive as one runtime error.
Result<std::shared_ptr<const ort::Session>> load_onnx_session(
    std::span<const std::byte> model, Location where = std::source_location::current());
Result<std::shared_ptr<const ort::Session>> load_onnx_session(
    const std::filesystem::path& path, Location where = std::source_location::current());

// A model's tokenizer and session, which several embedders and rerankers may share.
struct OnnxModelParts {
    std::shared_ptr<const SentencePieceTokenizer> tokenizer;
    std::shared_ptr<const ort::Session> session;
    // The model's file, as messages name it (empty for a model given as bytes).
    std::string model_file;
};

// The model's file as messages name it.
std::string model_name(const OnnxModelParts& parts);

// Whether every dimension of every input of the model is open (ONNX Runtime reports -1 for a
// dimension without a fixed size, a symbolic one included). A model with any fixed dimension,
// or whose inputs cannot be described, counts as fixed-shape.
bool has_open_input_shapes(const ort::Session& session);

// The tokenizer, then the session (a failure of the first is returned as it is).
Result<OnnxModelParts> load_model_parts(const std::filesystem::path& onnx_path,
                                        const std::filesystem::path& sp_model_path,
                                        Location where = std::source_location::current());
Result<OnnxModelParts> load_model_parts(std::span<const std::byte> onnx_model,
                                        std::span<const std::byte> sp_model,
                                        Location where = std::source_location::current());

// Runs the model on the rows, as "input_ids" and "attention_mask" of shape [rows, length];
// any other input of the model (such as "token_type_ids") gets zeros of that shape.
Result<std::vector<ort::Tensor>> run_on_rows(const ort::Session& session, const TokenRows& rows,
                                             Location where = std::source_location::current());

// The first output by position.
Result<std::reference_wrapper<const ort::Tensor>> first_output(
    const std::vector<ort::Tensor>& outputs, Location where = std::source_location::current());

// The first output by position, which must be a tensor of 32-bit floats.
Result<std::span<const float>> first_f32_output(const std::vector<ort::Tensor>& outputs,
                                                Location where = std::source_location::current());

}  // namespace razuvod::rag
