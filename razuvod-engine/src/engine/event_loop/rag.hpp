#pragma once

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// The requests of the retrieval service. They arrive with the retrieval service; until then
// the loop serves none.
struct RagEvent {};

// The retrieval loop's state, created not started.
class RagEventLoopState {
  public:
    bool accept(RagEvent /*event*/, rt::MailboxReceiver<RagEvent>& /*receiver*/,
                TaskAssignerCounter& /*counter*/) {
        return false;
    }
    Result<void> finish() { return {}; }
};

using RagEventSender = EventSender<RagEvent>;

}  // namespace razuvod::engine
