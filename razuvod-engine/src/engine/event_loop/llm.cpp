/*
 * Serves an LLM loop whose sole request is Finish: accept passes it to the matching handle
 * overload, which sets end_loop before returning the answer, and the macro defines the caller's
 * side from the same request list.
 */
#include "engine/event_loop/llm.hpp"

#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"

namespace razuvod::engine {

bool LLMEventLoopState::accept(LLMEvent event, rt::MailboxReceiver<LLMEvent>& /*receiver*/,
                               TaskAssignerCounter& counter) {
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> LLMEventLoopState::handle(LLMEvent::Finish /*request*/, LoopRequestContext& loop) {
    loop.end_loop = true;
    return {};
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_LLM_REQUESTS, LLMEventSender)

}  // namespace razuvod::engine
