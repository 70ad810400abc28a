#pragma once

#include <string_view>
#include <utility>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/llm_config.hpp"
#include "engine/event_loop/loop_requests.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

// The requests of an "LLM" loop (see loop_requests.hpp for the columns). The model's requests
// arrive with the LLM service.
#define RZ_LLM_REQUESTS(X, loop)                       \
    /* Answers, and ends the loop after the answer. */ \
    X(loop, Finish, finish, void)

namespace razuvod::engine {

struct LLMEvent {
    static constexpr std::string_view SERVICE = "LLM";
    RZ_LOOP_REQUEST_TYPES(RZ_LLM_REQUESTS)
    Request request;
};

using LLMEventSender = EventSender<LLMEvent>;

// An LLM loop's state, with no model loaded.
class LLMEventLoopState {
  public:
    explicit LLMEventLoopState(LLMConfig config) : config_(std::move(config)) {}

    bool accept(LLMEvent event, rt::MailboxReceiver<LLMEvent>& receiver,
                TaskAssignerCounter& counter);
    Result<void> finish() { return {}; }

  private:
    RZ_LOOP_HANDLER_DECLARATIONS(RZ_LLM_REQUESTS, LLMEvent)

    LLMConfig config_;
};

// The requests on the caller's side; they fail with NotAvailable ("LLM") once the loop has
// ended.
RZ_LOOP_CALLER_DECLARATIONS(RZ_LLM_REQUESTS, LLMEventSender)

}  // namespace razuvod::engine
