/*
 * Expands the request list into callers that queue requests and await answers.
 */
#include "engine/event_loop/rag/rag_event.hpp"

#include <utility>

#include "engine/event_loop/loop_requests_definitions.hpp"

namespace razuvod::engine {

RZ_LOOP_CALLER_DEFINITIONS(RZ_RAG_REQUESTS, RagEventSender)

}  // namespace razuvod::engine
