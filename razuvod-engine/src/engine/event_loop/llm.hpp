#pragma once

#include <utility>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/llm_config.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// The requests of an LLM loop. They arrive with the LLM service; until then the loop serves
// none.
struct LLMEvent {};

// An LLM loop's state, with no model loaded.
class LLMEventLoopState {
  public:
    explicit LLMEventLoopState(LLMConfig config) : config_(std::move(config)) {}

    bool accept(LLMEvent /*event*/, rt::MailboxReceiver<LLMEvent>& /*receiver*/,
                TaskAssignerCounter& /*counter*/) {
        return false;
    }
    Result<void> finish() { return {}; }

  private:
    LLMConfig config_;
};

using LLMEventSender = EventSender<LLMEvent>;

}  // namespace razuvod::engine
