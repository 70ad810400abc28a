#pragma once

#include <utility>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "engine/event_loop/speaker_embedding.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// The requests of the transcriber service. They arrive with the transcriber service (model
// choice, recogniser, leases); until then the loop serves none.
struct TranscriberEvent {};

// The data that travels with every copy of the transcriber's sender.
struct TranscriberEventData {};

// The transcriber loop's state: no recogniser started; it keeps the senders of the
// speaker-embedding and proofreading loops it works with.
class TranscriberEventLoopState {
  public:
    struct Created;

    static Created create(SpeakerEmbeddingEventSender speaker_embedding_sender,
                          ProofreadingEventSender proofreading_sender);

    bool accept(TranscriberEvent /*event*/, rt::MailboxReceiver<TranscriberEvent>& /*receiver*/,
                TaskAssignerCounter& /*counter*/) {
        return false;
    }
    Result<void> finish() { return {}; }

  private:
    TranscriberEventLoopState(SpeakerEmbeddingEventSender speaker_embedding_sender,
                              ProofreadingEventSender proofreading_sender)
        : speaker_embedding_sender_(std::move(speaker_embedding_sender)),
          proofreading_sender_(std::move(proofreading_sender)) {}

    SpeakerEmbeddingEventSender speaker_embedding_sender_;
    ProofreadingEventSender proofreading_sender_;
};

// The state, with the data value for the loop's sender.
struct TranscriberEventLoopState::Created {
    TranscriberEventLoopState state;
    TranscriberEventData data;
};

inline TranscriberEventLoopState::Created TranscriberEventLoopState::create(
    SpeakerEmbeddingEventSender speaker_embedding_sender,
    ProofreadingEventSender proofreading_sender) {
    return Created{TranscriberEventLoopState(std::move(speaker_embedding_sender),
                                             std::move(proofreading_sender)),
                   TranscriberEventData{}};
}

using TranscriberEventSender = EventSender<TranscriberEvent, TranscriberEventData>;

}  // namespace razuvod::engine
