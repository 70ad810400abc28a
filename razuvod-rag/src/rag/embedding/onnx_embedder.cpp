/*
 * Runs a sentence-embedding model over texts in batches. Each batch is tokenized and framed into
 * rows, passed through the session, and its first output is turned into one vector per text. The
 * framing is settled in the constructor from the session's input shapes and the settings, and
 * later calls rely on it unchanged.
 */
#include "rag/embedding/onnx_embedder.hpp"

#include <algorithm>
#include <iterator>

#include "log/log.hpp"
#include "rag/embedding/sentence_vectors.hpp"

namespace razuvod::rag {
namespace {

constexpr std::string_view ONNX_EMBEDDER_LOG_TARGET = "razuvod_rag::embedding::onnx";

}  // namespace

// `parts` must hold a session, since its input shapes are read here.
OnnxEmbedder::OnnxEmbedder(OnnxModelParts parts, const OnnxModelSettings& settings)
    : parts_(std::move(parts)), settings_(settings) {
    // embed() advances by the batch size, so a batch of 0 would loop forever. The clamp comes
    // before `framing_` copies the value.
    settings_.batch = std::max<std::size_t>(settings_.batch, 1);
    framing_ = {.open_shapes = has_open_input_shapes(*parts_.session),
                .batch = settings_.batch,
                .length = settings_.max_len};
}

Result<OnnxEmbedder> OnnxEmbedder::create(const std::filesystem::path& onnx_path,
                                          const std::filesystem::path& sp_model_path,
                                          const OnnxModelSettings& settings, Location where) {
    return OnnxEmbedder(RZ_TRY_AT(where, load_model_parts(onnx_path, sp_model_path, where)),
                        settings);
}

Result<OnnxEmbedder> OnnxEmbedder::create_from_memory(std::span<const std::byte> onnx_model,
                                                      std::span<const std::byte> sp_model,
                                                      const OnnxModelSettings& settings,
                                                      Location where) {
    return OnnxEmbedder(RZ_TRY_AT(where, load_model_parts(onnx_model, sp_model, where)), settings);
}

Result<TokenRows> OnnxEmbedder::encode_texts(std::span<const std::string_view> texts,
                                             Location where) const {
    const std::size_t max_len = settings_.max_len;
    // The begin and end ids take two positions, so a max_len of 512 leaves 510 for the text. The
    // test keeps the unsigned subtraction from wrapping when max_len is 0 or 1.
    const std::size_t text_tokens = max_len >= 2 ? max_len - 2 : 0;
    std::vector<std::vector<std::int64_t>> rows;
    rows.reserve(texts.size());
    for (const std::string_view text : texts) {
        std::vector<std::int64_t>& row = rows.emplace_back();
        row.reserve(text_tokens + 2);
        row.push_back(settings_.bos_id);
        const std::vector<std::int64_t> ids =
            RZ_TRY_AT(where, parts_.tokenizer->encode_ids(text, text_tokens, where));
        row.insert(row.end(), ids.begin(), ids.end());
        row.push_back(settings_.eos_id);
    }
    // A padding row is the empty text's: begin and end id.
    const std::int64_t empty_text[] = {settings_.bos_id, settings_.eos_id};
    return frame_rows(rows, empty_text, framing_, settings_.pad_id);
}

Result<std::vector<std::vector<float>>> OnnxEmbedder::embed(
    std::span<const std::string_view> texts) {
    std::vector<std::vector<float>> vectors;
    // No texts means no model call and an empty result, not an error.
    if (texts.empty()) {
        return vectors;
    }
    RZ_INFO(ONNX_EMBEDDER_LOG_TARGET,
            log::Fields{{"total_texts", texts.size()}, {"fixed_batch", settings_.batch}},
            "OnnxEmbedder::embed: starting batch processing");
    vectors.reserve(texts.size());
    // With a batch of 8, 20 texts go out as chunks of 8, 8 and 4. A failure in one chunk fails the
    // whole call, and the vectors of earlier chunks are dropped.
    for (std::size_t start = 0; start < texts.size(); start += settings_.batch) {
        const auto chunk = texts.subspan(start, std::min(settings_.batch, texts.size() - start));
        const TokenRows rows = RZ_TRY(encode_texts(chunk));
        const std::vector<ort::Tensor> outputs = RZ_TRY(run_on_rows(*parts_.session, rows));
        // Refers into `outputs`, which therefore has to live until the vectors have been taken
        // from it.
        const ort::Tensor& output = RZ_TRY(first_output(outputs));
        // Passing chunk.size() rather than the number of rows leaves out the filler rows: a last
        // chunk of 4 in a fixed batch of 8 gives 4 vectors.
        std::vector<std::vector<float>> chunk_vectors =
            RZ_TRY(sentence_vectors(output, rows, chunk.size(), model_name(parts_)));
        std::ranges::move(chunk_vectors, std::back_inserter(vectors));
    }
    RZ_TRACE(ONNX_EMBEDDER_LOG_TARGET, log::Fields{{"total_results", vectors.size()}},
             "OnnxEmbedder::embed: batch processing completed");
    return vectors;
}

}  // namespace razuvod::rag
