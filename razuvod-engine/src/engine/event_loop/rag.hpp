#pragma once

#include <string_view>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

// The requests of the "RAG" loop (see loop_requests.hpp for the columns). The retrieval
// requests arrive with the retrieval service.
#define RZ_RAG_REQUESTS(X, loop)                       \
    /* Answers, and ends the loop after the answer. */ \
    X(loop, Finish, finish, void)

namespace razuvod::engine {

struct RagEvent {
    static constexpr std::string_view SERVICE = "RAG";
    RZ_LOOP_REQUEST_TYPES(RZ_RAG_REQUESTS)
    Request request;
};

using RagEventSender = EventSender<RagEvent>;

// The retrieval loop's state, created not started.
class RagEventLoopState {
  public:
    bool accept(RagEvent event, rt::MailboxReceiver<RagEvent>& receiver,
                TaskAssignerCounter& counter);
    Result<void> finish() { return {}; }

  private:
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_RAG_REQUESTS, RagEvent)
};

// The requests on the caller's side; they fail with NotAvailable ("RAG") once the loop has
// ended.
RZ_LOOP_CALLER_DECLARATIONS(RZ_RAG_REQUESTS, RagEventSender)

}  // namespace razuvod::engine
