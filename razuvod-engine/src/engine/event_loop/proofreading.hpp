#pragma once

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// The requests of the proofreading service. Its requests and its punctuation model arrive with
// the proofreading service; until then the loop serves none.
struct ProofreadingEvent {};

// The proofreading loop's state, created not started: no model is loaded.
class ProofreadingEventLoopState {
  public:
    bool accept(ProofreadingEvent /*event*/, rt::MailboxReceiver<ProofreadingEvent>& /*receiver*/,
                TaskAssignerCounter& /*counter*/) {
        return false;
    }
    Result<void> finish() { return {}; }
};

using ProofreadingEventSender = EventSender<ProofreadingEvent>;

}  // namespace razuvod::engine
