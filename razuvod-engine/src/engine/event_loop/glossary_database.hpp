#pragma once

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// The requests of the glossary-database service. They arrive with the glossary database;
// until then the loop serves none.
struct GlossaryDatabaseEvent {};

// The glossary-database loop's state, built by the application from its glossary database.
class GlossaryDatabaseEventLoopState {
  public:
    bool accept(GlossaryDatabaseEvent /*event*/,
                rt::MailboxReceiver<GlossaryDatabaseEvent>& /*receiver*/,
                TaskAssignerCounter& /*counter*/) {
        return false;
    }
    Result<void> finish() { return {}; }
};

using GlossaryDatabaseEventSender = EventSender<GlossaryDatabaseEvent>;

}  // namespace razuvod::engine
