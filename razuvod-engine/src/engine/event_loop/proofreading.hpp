#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <variant>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"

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

// The engine's loader: the model for the environment "ja-proofreading", with no mask between a
// particle and a following auxiliary verb nor between an independent and a following dependent
// verb, decision threshold 0.7. Until the punctuation model is built it loads a model that
// returns every text unchanged.
Result<std::unique_ptr<JapanesePunctuationModel>> load_japanese_punctuation_model();

// The requests of the "Proofreading" loop.
struct ProofreadingEvent {
    // Drops the model, answers, and ends the loop.
    struct Finish {
        rt::OneshotSender<Result<void>> reply;
    };
    // Answers the text punctuated by the model, loading the model first when needed.
    struct ProofreadJa {
        std::string text;
        rt::OneshotSender<Result<std::string>> reply;
    };

    std::variant<Finish, ProofreadJa> request;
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
    void handle(ProofreadingEvent::Finish request);
    void handle(ProofreadingEvent::ProofreadJa request);

    JapanesePunctuationModelLoader loader_;
    std::unique_ptr<JapanesePunctuationModel> model_;
};

// Asks the loop to drop its model and end, and waits for its answer. Logs "Finishing
// Proofreading". Fails with NotAvailable ("Proofreading") once the loop has ended.
Result<void> finish(const ProofreadingEventSender& sender,
                    Location where = std::source_location::current());

// Sends the Japanese text and waits for it punctuated. Fails with NotAvailable
// ("Proofreading") once the loop has ended, and with the model's error when it cannot be
// loaded or fails on this text.
Result<std::string> proofread_ja(const ProofreadingEventSender& sender, std::string text,
                                 Location where = std::source_location::current());

}  // namespace razuvod::engine
