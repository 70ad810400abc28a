/*
 * Scores query and passage pairs with a cross-encoder ONNX model and sorts the hits by the result.
 * Both factories load a tokenizer and a session and end in the same constructor, which fixes the
 * row length and framing that later calls rely on. A rerank goes batch by batch: the pairs are
 * tokenized, trimmed and framed into rows, the session runs on them, and the scores are read from
 * its first output. Scores gather in the order of the hits, so sorting waits until the last batch
 * is done. A failure in one batch ends the whole rerank with that error.
 */
#include "rag/reranker/onnx_reranker.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/fusion/score_order.hpp"

namespace razuvod::rag {
namespace {

constexpr std::string_view ONNX_RERANKER_LOG_TARGET = "razuvod_rag::reranker::onnx";
// Begin id, two separating end ids and the closing end id.
constexpr std::size_t SPECIAL_TOKENS = 4;

void log_inputs(const ort::Session& session, std::string_view message) {
    for (const std::string& name : session.input_names()) {
        RZ_INFO(ONNX_RERANKER_LOG_TARGET, log::Fields{{"input_name", name}}, "{}", message);
    }
}

}  // namespace

void fit_pair_to_budget(std::vector<std::int64_t>& query, std::vector<std::int64_t>& passage,
                        std::size_t budget) {
    // With a budget of 6, lengths 3 and 7 become 3 and 3, the passage alone giving up tokens;
    // lengths 5 and 5 lose one in turn, query first, and also end at 3 and 3. While the sum
    // exceeds the budget the longer side has at least one id, so pop_back never meets an empty
    // vector, even with a budget of 0.
    while (query.size() + passage.size() > budget) {
        (passage.size() > query.size() ? passage : query).pop_back();
    }
}

OnnxReranker::OnnxReranker(OnnxModelParts parts, const OnnxModelSettings& settings,
                           std::optional<std::size_t> model_seq)
    : parts_(std::move(parts)),
      settings_(settings),
      row_length_(model_seq.value_or(settings.max_len)) {
    // The loop in rerank advances by this value, so a batch of 0 would never end; it is raised to
    // 1.
    settings_.batch = std::max<std::size_t>(settings_.batch, 1);
    // Has to read the session through parts_, since the parameter has been moved from by now, and
    // has to follow the line above so that the framing gets the raised batch.
    framing_ = {.open_shapes = has_open_input_shapes(*parts_.session),
                .batch = settings_.batch,
                .length = row_length_};
}

Result<OnnxReranker> OnnxReranker::create(const std::filesystem::path& onnx_path,
                                          const std::filesystem::path& sp_model_path,
                                          const OnnxModelSettings& settings,
                                          std::optional<std::size_t> model_seq, Location where) {
    // Written before the load, so the settings are in the log even when loading fails.
    RZ_INFO(ONNX_RERANKER_LOG_TARGET,
            log::Fields{{"onnx_path", onnx_path.native()},
                        {"max_len", settings.max_len},
                        {"batch", settings.batch},
                        {"model_seq", model_seq ? fmt::format("{}", *model_seq) : "none"}},
            "OnnxReranker::new: initializing");
    RZ_DEBUG(ONNX_RERANKER_LOG_TARGET,
             log::Fields{{"pad_id", settings.pad_id},
                         {"bos_id", settings.bos_id},
                         {"eos_id", settings.eos_id},
                         {"dim", settings.dim}},
             "OnnxReranker::new: tokenizer parameters");
    OnnxModelParts parts = RZ_TRY_AT(where, load_model_parts(onnx_path, sp_model_path, where));
    RZ_INFO(ONNX_RERANKER_LOG_TARGET, "OnnxReranker::new: ONNX session created successfully");
    log_inputs(*parts.session, "OnnxReranker::new: session input metadata");
    return OnnxReranker(std::move(parts), settings, model_seq);
}

Result<OnnxReranker> OnnxReranker::create_from_memory(std::span<const std::byte> onnx_model,
                                                      std::span<const std::byte> sp_model,
                                                      const OnnxModelSettings& settings,
                                                      std::optional<std::size_t> model_seq,
                                                      Location where) {
    OnnxModelParts parts = RZ_TRY_AT(where, load_model_parts(onnx_model, sp_model, where));
    RZ_INFO(ONNX_RERANKER_LOG_TARGET,
            "OnnxReranker::new_from_memory: ONNX session created successfully");
    log_inputs(*parts.session, "OnnxReranker::new_from_memory: session input metadata");
    return OnnxReranker(std::move(parts), settings, model_seq);
}

Result<TokenRows> OnnxReranker::encode_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs, Location where) const {
    // With max_len 512 and a row length of 256 a pair may use 256 - 4 = 252 ids. Below 4 the
    // budget becomes 0, because the unsigned subtraction would wrap round to a huge number.
    const std::size_t fitted = std::min(settings_.max_len, row_length_);
    const std::size_t budget = fitted >= SPECIAL_TOKENS ? fitted - SPECIAL_TOKENS : 0;
    std::vector<std::vector<std::int64_t>> pair_rows;
    pair_rows.reserve(pairs.size());
    for (const auto& [query, passage] : pairs) {
        // Tokenized anew for each pair, because the fitting below shortens the query in place by
        // an amount that depends on the passage. SIZE_MAX leaves the cutting to that step, which
        // needs both full lengths to share the budget.
        std::vector<std::int64_t> q =
            RZ_TRY_AT(where, parts_.tokenizer->encode_ids(query, SIZE_MAX, where));
        std::vector<std::int64_t> p =
            RZ_TRY_AT(where, parts_.tokenizer->encode_ids(passage, SIZE_MAX, where));
        fit_pair_to_budget(q, p, budget);
        std::vector<std::int64_t>& row = pair_rows.emplace_back();
        // A query of 2 ids and a passage of 3 make a row of 2 + 3 + 4 = 9.
        row.reserve(q.size() + p.size() + SPECIAL_TOKENS);
        row.push_back(settings_.bos_id);
        row.insert(row.end(), q.begin(), q.end());
        row.push_back(settings_.eos_id);
        row.push_back(settings_.eos_id);
        row.insert(row.end(), p.begin(), p.end());
        row.push_back(settings_.eos_id);
    }
    // A padding row is the pair of two empty texts'.
    const std::int64_t empty_pair[] = {settings_.bos_id, settings_.eos_id, settings_.eos_id,
                                       settings_.eos_id};
    const TokenRows rows = frame_rows(pair_rows, empty_pair, framing_, settings_.pad_id);
    RZ_TRACE(ONNX_RERANKER_LOG_TARGET,
             log::Fields{{"ids_shape", fmt::format("[{}, {}]", rows.rows(), rows.length())},
                         {"mask_shape", fmt::format("[{}, {}]", rows.rows(), rows.length())}},
             "encode_pairs: arrays created");
    return rows;
}

Result<std::vector<float>> OnnxReranker::read_scores(const std::vector<ort::Tensor>& outputs,
                                                     std::size_t sent_rows, std::size_t real_rows,
                                                     Location where) const {
    const std::span<const float> values = RZ_TRY_AT(where, first_f32_output(outputs, where));
    const std::vector<std::int64_t>& shape = outputs.front().shape();
    // One value per row, or rows of C values whose last is the relevance logit.
    const std::size_t per_row =
        shape.size() < 2 || shape.back() <= 1 ? 1 : static_cast<std::size_t>(shape.back());
    // Shape [8, 2] holds 16 values, so per_row is 2 and there are 8 rows; [8] and [8, 1] give 8
    // rows of one value. A last dimension of 0 was taken as 1 above, which keeps this from
    // dividing by zero.
    const std::size_t output_rows = values.size() / per_row;
    // The rows sent include any padding rows, so they are no fewer than the real ones; once this
    // check has passed, the reads below stay within the values.
    if (output_rows < sent_rows) {
        return fail(RagError::onnx_runtime(fmt::format(
                        "The reranking model's output has {} rows for the {} rows sent (shape {})",
                        output_rows, sent_rows, shape)),
                    where);
    }
    std::vector<float> scores;
    scores.reserve(real_rows);
    // Stops at the real rows, so what the model gave for padding rows is dropped.
    for (std::size_t r = 0; r < real_rows; ++r) {
        // With two values per row, row 3 is read at index 3 * 2 + 2 - 1 = 7.
        const float value = values[r * per_row + per_row - 1];
        // The logistic function maps 0 to 0.5 and is increasing, so it changes the scale and not
        // the ranking, except that very large logits can round to the same score and then tie.
        scores.push_back(use_sigmoid_ ? 1.0F / (1.0F + std::exp(-value)) : value);
    }
    return scores;
}

Result<std::vector<Hit>> OnnxReranker::rerank(std::string_view query, std::span<const Hit> hits) {
    if (hits.empty()) {
        return std::vector<Hit>();
    }
    RZ_INFO(ONNX_RERANKER_LOG_TARGET, log::Fields{{"query", query}, {"hits_count", hits.size()}},
            "OnnxReranker::rerank: starting");
    std::vector<float> scores;
    scores.reserve(hits.size());
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    // With a batch of 8, 20 hits go out as chunks of 8, 8 and 4.
    for (std::size_t start = 0; start < hits.size(); start += settings_.batch) {
        const auto chunk = hits.subspan(start, std::min(settings_.batch, hits.size() - start));
        pairs.clear();
        for (const Hit& hit : chunk) {
            // Both views point into the caller's query and hits, which therefore have to stay
            // alive and unchanged until the rows are encoded.
            pairs.emplace_back(query, hit.text);
        }
        const TokenRows rows = RZ_TRY(encode_pairs(pairs));
        const std::vector<ort::Tensor> outputs = RZ_TRY(run_on_rows(*parts_.session, rows));
        // Passing the chunk's own size gives exactly one score per hit, even when the call was
        // filled up with padding rows.
        const std::vector<float> chunk_scores =
            RZ_TRY(read_scores(outputs, rows.rows(), chunk.size()));
        scores.insert(scores.end(), chunk_scores.begin(), chunk_scores.end());
    }
    RZ_INFO(ONNX_RERANKER_LOG_TARGET, log::Fields{{"scores_count", scores.size()}},
            "OnnxReranker::rerank: scores obtained");
    std::vector<Hit> reranked(hits.begin(), hits.end());
    // The chunks were appended in order, so scores[i] belongs to hits[i]. That match holds only
    // until the sort, so the scores are assigned first.
    for (std::size_t i = 0; i < reranked.size(); ++i) {
        reranked[i].score = scores[i];
    }
    std::ranges::stable_sort(reranked, score_ranks_before, &Hit::score);
    return reranked;
}

}  // namespace razuvod::rag
