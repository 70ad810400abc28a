#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

// The requests of the "Proofreading" loop (see loop_requests.hpp for the columns).
#define RZ_PROOFREADING_REQUESTS(X, loop)                                                \
    /* Drops the model, answers, and ends the loop. */                                   \
    X(loop, Finish, request_finish, void)                                                \
    /* Answers the text punctuated by the model, loading the model first when needed. */ \
    X(loop, ProofreadJa, proofread_ja, std::string, (std::string, text))

namespace razuvod::engine {

// The Japanese punctuation model as the "Proofreading" loop runs it.
class JapanesePunctuationModel {
  public:
    virtual ~JapanesePunctuationModel() = default;

    // The text with Japanese commas and full stops inserted where the model decides.
    virtual Result<std::string> run_punctuation_modifier(std::string text) = 0;
};

// Builds the punctuation model. Called on the loop's task, on the first request; a failed load
// is not tried again.
using JapanesePunctuationModelLoader =
    std::function<Result<std::unique_ptr<JapanesePunctuationModel>>()>;

// The engine's loader: the embedded model "ja_punctuation.onnx" with its vocabulary
// "ja_punctuation_vocab.json" and the UniDic analyser, named "ja-proofreading" in log lines. It
// puts no mask between a particle and a following auxiliary verb, nor between an auxiliary verb
// and a following verb, nor between "動詞-非自立" and a following "動詞-自立", and reads the
// model's probabilities at softmax temperature 0.7. Fails with an error naming a missing file.
Result<std::unique_ptr<JapanesePunctuationModel>> load_japanese_punctuation_model();

struct ProofreadingEvent {
    static constexpr std::string_view SERVICE = "Proofreading";
    RZ_LOOP_REQUEST_TYPES(RZ_PROOFREADING_REQUESTS)
    Request request;
};

using ProofreadingEventSender = EventSender<ProofreadingEvent>;

// The proofreading loop's state: the punctuation model, loaded on the first request and kept
// until the loop ends. Punctuation never costs a text: a failed load is reported once to the
// engine's error collector and every text then comes back unchanged without a new load; a
// failure on one text is reported and that text comes back unchanged. Model loading and
// punctuation run on the loop's own task, one request at a time. Created without a model.
class ProofreadingEventLoopState {
  public:
    // With the engine's loader.
    ProofreadingEventLoopState();
    explicit ProofreadingEventLoopState(JapanesePunctuationModelLoader loader);
    ProofreadingEventLoopState(ProofreadingEventLoopState&&) noexcept;
    ProofreadingEventLoopState& operator=(ProofreadingEventLoopState&&) noexcept;
    ~ProofreadingEventLoopState();

    bool accept(ProofreadingEvent event, rt::MailboxReceiver<ProofreadingEvent>& receiver,
                TaskAssignerCounter& counter);
    // Drops the model.
    Result<void> finish();

    // Loads the model, replacing a held one; on failure the state is unchanged.
    Result<void> start(Location where = std::source_location::current());

    // The text punctuated by the model (the model's error when it fails on it). Without a model,
    // or for a text under 5 bytes, the text comes back unchanged.
    Result<std::string> proofread_ja(std::string text,
                                     Location where = std::source_location::current());

    bool is_loaded() const { return model_ != nullptr; }

  private:
    // One handler per request, giving its answer.
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_PROOFREADING_REQUESTS, ProofreadingEvent)

    JapanesePunctuationModelLoader loader_;
    std::unique_ptr<JapanesePunctuationModel> model_;
    // Set by the first failed load: the model is not loaded again.
    bool load_failed_ = false;
};

// The requests on the caller's side. Each fails with NotAvailable ("Proofreading") once the
// loop has ended; a model that cannot be loaded or fails on a text leaves that text unchanged.
RZ_LOOP_CALLER_DECLARATIONS(RZ_PROOFREADING_REQUESTS, ProofreadingEventSender)

// Logs "Finishing Proofreading", then asks the loop to drop its model and end (request_finish).
Result<void> finish(const ProofreadingEventSender& sender,
                    Location where = std::source_location::current());

}  // namespace razuvod::engine
