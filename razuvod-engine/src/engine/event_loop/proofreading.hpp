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

// Builds the punctuation model. Called on the loop's task, on first use and again after a
// failed load.
using JapanesePunctuationModelLoader =
    std::function<Result<std::unique_ptr<JapanesePunctuationModel>>()>;

// The engine's loader. For now it loads a model that returns every text unchanged. The
// punctuation model it stands in for runs in the environment "ja-proofreading", puts no mask
// between a particle and a following auxiliary verb nor between a dependent verb and a
// following independent verb, and scores with softmax temperature 0.7.
Result<std::unique_ptr<JapanesePunctuationModel>> load_japanese_punctuation_model();

struct ProofreadingEvent {
    static constexpr std::string_view SERVICE = "Proofreading";
    RZ_LOOP_REQUEST_TYPES(RZ_PROOFREADING_REQUESTS)
    Request request;
};

using ProofreadingEventSender = EventSender<ProofreadingEvent>;

// The proofreading loop's state: the punctuation model, loaded on the first request and kept
// until the loop ends. Model loading and punctuation run on the loop's own task, one request at
// a time. Created without a model.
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

    // The text punctuated by the model. Without a model, or for a text under 5 bytes, the text
    // comes back unchanged.
    Result<std::string> proofread_ja(std::string text,
                                     Location where = std::source_location::current());

    bool is_loaded() const { return model_ != nullptr; }

  private:
    // One handler per request, giving its answer.
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_PROOFREADING_REQUESTS, ProofreadingEvent)

    JapanesePunctuationModelLoader loader_;
    std::unique_ptr<JapanesePunctuationModel> model_;
};

// The requests on the caller's side. Each fails with NotAvailable ("Proofreading") once the
// loop has ended; proofread_ja also with the model's error when it cannot be loaded or fails on
// this text.
RZ_LOOP_CALLER_DECLARATIONS(RZ_PROOFREADING_REQUESTS, ProofreadingEventSender)

// Logs "Finishing Proofreading", then asks the loop to drop its model and end (request_finish).
Result<void> finish(const ProofreadingEventSender& sender,
                    Location where = std::source_location::current());

}  // namespace razuvod::engine
