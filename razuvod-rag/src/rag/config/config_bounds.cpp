/*
 * Refuses configurations whose numbers or model paths are out of bounds, and resolves model paths
 * against the corpus folder. The checks share one Bounds collector, which keeps the first refusal
 * and ignores later ones, so their order decides which message the caller sees. Run
 * check_config_bounds before with_model_files_in: the check accepts relative paths only, and
 * joining onto an absolute folder makes them absolute.
 */
#include "rag/config/config_bounds.hpp"

#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "error_stack/intake.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {
namespace {

namespace fs = std::filesystem;

// The refusal of the first value out of bounds, collected by the checks below.
class Bounds {
  public:
    // Both ends are allowed: from 1 to 10, the values 1 and 10 pass while 0 and 11 are refused.
    void within(std::string_view name, std::uint64_t value, std::uint64_t low,
                std::uint64_t high) {
        if (!refusal_ && (value < low || value > high)) {
            refusal_ = fmt::format("{} must be from {} to {}, not {}", name, low, high, value);
        }
    }
    void names_a_corpus_file(std::string_view name, std::string_view text) {
        if (!refusal_ && !is_inside_corpus(text)) {
            refusal_ = fmt::format(
                "{} must name a file of the corpus folder, relative to it, not \"{}\"", name,
                text);
        }
    }
    void refuse(std::string message) {
        if (!refusal_) {
            refusal_ = std::move(message);
        }
    }
    const std::optional<std::string>& refusal() const { return refusal_; }

  private:
    static bool is_inside_corpus(std::string_view text) {
        const fs::path path(text);
        // has_root_path() also catches a bare root name, such as a drive letter on Windows, which
        // is_absolute() would let through.
        if (text.empty() || path.has_root_path()) {
            return false;
        }
        // Compares whole path components: "a/../b" is refused although it stays inside, while
        // "a..b" is an ordinary name and passes.
        for (const fs::path& part : path) {
            if (part == "..") {
                return false;
            }
        }
        return true;
    }

    std::optional<std::string> refusal_;
};

void check_embedder(Bounds& bounds, const EmbedderConfig& embedder) {
    if (const auto* onnx = std::get_if<embedder::Onnx>(&embedder)) {
        bounds.names_a_corpus_file("embedder.onnx_path", onnx->onnx_path);
        bounds.names_a_corpus_file("embedder.sp_model_path", onnx->sp_model_path);
        bounds.within("embedder.max_len", onnx->max_len, 1, MAX_MODEL_TOKENS);
        bounds.within("embedder.dim", onnx->dim, 1, MAX_EMBEDDING_DIM);
        bounds.within("embedder.batch", onnx->batch, 0, MAX_MODEL_BATCH);
    } else if (const auto* mock = std::get_if<embedder::Mock>(&embedder)) {
        bounds.within("embedder.dim", mock->dim, 1, MAX_EMBEDDING_DIM);
    }
}

void check_reranker(Bounds& bounds, const std::optional<RerankerConfig>& reranker) {
    // Null both when no reranker is configured and when it is of another kind; neither has values
    // to check here.
    const auto* onnx = reranker ? std::get_if<reranker::Onnx>(&*reranker) : nullptr;
    if (onnx == nullptr) {
        return;
    }
    bounds.names_a_corpus_file("reranker.onnx_path", onnx->onnx_path);
    bounds.names_a_corpus_file("reranker.sp_model_path", onnx->sp_model_path);
    bounds.within("reranker.max_len", onnx->max_len, 1, MAX_MODEL_TOKENS);
    bounds.within("reranker.batch", onnx->batch, 0, MAX_MODEL_BATCH);
    if (onnx->model_seq) {
        bounds.within("reranker.model_seq", *onnx->model_seq, 1, MAX_MODEL_TOKENS);
    }
}

// operator/ drops `folder` when `path` is absolute, so this relies on the path being relative.
void join_onto(std::string& path, const fs::path& folder) {
    path = (folder / path).native();
}

}  // namespace

Result<void> check_config_bounds(const RagConfig& config, Location where) {
    Bounds bounds;
    check_embedder(bounds, config.embedder);
    check_reranker(bounds, config.reranker);
    // A number too large for a float reads as infinity, which the writer stores as null: the
    // selection would be off after the next write.
    if (config.mmr_lambda && !(*config.mmr_lambda >= 0.0F && *config.mmr_lambda <= 1.0F)) {
        // The condition is written as a negated range so that NaN is refused too: both comparisons
        // are false for it.
        bounds.refuse(fmt::format("mmrLambda must be a number from 0 to 1, not {}",
                                  *config.mmr_lambda));
    }
    if (config.mmr_candidate_multiplier) {
        bounds.within("mmrCandidateMultiplier", *config.mmr_candidate_multiplier, 1,
                      MAX_MMR_CANDIDATE_MULTIPLIER);
    }
    if (bounds.refusal()) {
        return std::unexpected(ErrorStack::create(RagError::config(*bounds.refusal()), where));
    }
    return {};
}

// Apply once only: with the folder "data/c", "m.onnx" becomes "data/c/m.onnx", and a second pass
// would give "data/c/data/c/m.onnx".
RagConfig with_model_files_in(RagConfig config, const fs::path& folder) {
    if (auto* onnx = std::get_if<embedder::Onnx>(&config.embedder)) {
        join_onto(onnx->onnx_path, folder);
        join_onto(onnx->sp_model_path, folder);
    }
    if (auto* onnx = config.reranker ? std::get_if<reranker::Onnx>(&*config.reranker) : nullptr) {
        join_onto(onnx->onnx_path, folder);
        join_onto(onnx->sp_model_path, folder);
    }
    return config;
}

}  // namespace razuvod::rag
