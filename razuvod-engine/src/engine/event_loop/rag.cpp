/*
 * Serves the retrieval loop's only request, Finish: accept dispatches it to the handler, which
 * sets end_loop, and accept then returns true once the answer has been sent.
 */
#include "engine/event_loop/rag.hpp"

#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"

namespace razuvod::engine {

bool RagEventLoopState::accept(RagEvent event, rt::MailboxReceiver<RagEvent>& /*receiver*/,
                               TaskAssignerCounter& counter) {
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> RagEventLoopState::handle(RagEvent::Finish /*request*/, LoopRequestContext& loop) {
    loop.end_loop = true;
    return {};
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_RAG_REQUESTS, RagEventSender)

}  // namespace razuvod::engine
