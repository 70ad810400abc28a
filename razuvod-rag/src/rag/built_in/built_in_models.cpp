/*
 * Builds embedders and rerankers around models that are loaded once and then shared. Each factory
 * first fetches the common tokenizer, then its own session, and wraps both with the file name and
 * the built-in settings. The three slots hold the process-wide state, each with its own mutex, and
 * those locks are taken one after another, never nested.
 */
#include "rag/built_in/built_in_models.hpp"

#include <memory>
#include <mutex>

#include "ort/embedded_model.hpp"

namespace razuvod::rag {
namespace {

// A value loaded on first success and kept for the process.
template <class T>
class LoadedOnce {
  public:
    template <class Load>
    Result<std::shared_ptr<const T>> get(Load&& load) {
        // Held during the load as well, so a second thread waits for the first result instead of
        // loading the same model twice.
        const std::scoped_lock lock(mutex_);
        if (!value_) {
            // A failed load returns from here with value_ still null, which is what lets the next
            // call try again.
            value_ = RZ_TRY(load());
        }
        return value_;
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

LoadedOnce<SentencePieceTokenizer> TOKENIZER;
LoadedOnce<ort::Session> EMBEDDER_SESSION;
LoadedOnce<ort::Session> RERANKER_SESSION;

Result<std::shared_ptr<const SentencePieceTokenizer>> tokenizer(Location where) {
    return TOKENIZER.get([&]() -> Result<std::shared_ptr<const SentencePieceTokenizer>> {
        const ort::ModelBytes bytes =
            RZ_TRY_AT(where, ort::embedded_model(BUILT_IN_TOKENIZER_FILE, where));
        return std::make_shared<const SentencePieceTokenizer>(
            RZ_TRY_AT(where, SentencePieceTokenizer::from_bytes(bytes.bytes(), where)));
    });
}

// Once `slot` is filled, `file_name` is no longer looked at, so each slot must be used with one
// file only.
Result<std::shared_ptr<const ort::Session>> session(LoadedOnce<ort::Session>& slot,
                                                    std::string_view file_name, Location where) {
    return slot.get([&]() -> Result<std::shared_ptr<const ort::Session>> {
        const ort::ModelBytes bytes = RZ_TRY_AT(where, ort::embedded_model(file_name, where));
        return load_onnx_session(bytes.bytes(), where);
    });
}

}  // namespace

Result<OnnxEmbedder> built_in_embedder(Location where) {
    auto shared_tokenizer = RZ_TRY_AT(where, tokenizer(where));
    auto shared_session =
        RZ_TRY_AT(where, session(EMBEDDER_SESSION, BUILT_IN_EMBEDDER_FILE, where));
    return OnnxEmbedder({std::move(shared_tokenizer), std::move(shared_session),
                         std::string(BUILT_IN_EMBEDDER_FILE)},
                        BUILT_IN_EMBEDDER_SETTINGS);
}

Result<OnnxReranker> built_in_reranker(Location where) {
    auto shared_tokenizer = RZ_TRY_AT(where, tokenizer(where));
    auto shared_session =
        RZ_TRY_AT(where, session(RERANKER_SESSION, BUILT_IN_RERANKER_FILE, where));
    return OnnxReranker({std::move(shared_tokenizer), std::move(shared_session),
                         std::string(BUILT_IN_RERANKER_FILE)},
                        BUILT_IN_RERANKER_SETTINGS, BUILT_IN_RERANKER_MODEL_SEQ);
}

}  // namespace razuvod::rag
