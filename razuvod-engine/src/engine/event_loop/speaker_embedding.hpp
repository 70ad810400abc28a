#pragma once

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// The requests of the speaker-embedding service. Its requests and its model arrive with the
// speaker-embedding service; until then the loop serves none.
struct SpeakerEmbeddingEvent {};

// The speaker-embedding loop's state, created not started: no model is loaded.
class SpeakerEmbeddingEventLoopState {
  public:
    bool accept(SpeakerEmbeddingEvent /*event*/,
                rt::MailboxReceiver<SpeakerEmbeddingEvent>& /*receiver*/,
                TaskAssignerCounter& /*counter*/) {
        return false;
    }
    Result<void> finish() { return {}; }
};

using SpeakerEmbeddingEventSender = EventSender<SpeakerEmbeddingEvent>;

}  // namespace razuvod::engine
