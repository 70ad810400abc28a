#pragma once

#include <optional>
#include <source_location>
#include <utility>

#include "engine/event_loop/rag/rag_event.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app::rag {

// A copy of the "RAG" loop's sender, taken under RAZUVOD_ENGINE, which is released before the
// return; none while the slot holds no engine. Callers that hold RAG_OP_MUTEX take it first
// (rag_lock/rag_op_mutex.hpp).
std::optional<engine::RagEventSender> copy_rag_loop_sender();

// The same, or a failure whose root is `no_engine` while the slot is empty.
template <class E>
Result<engine::RagEventSender> rag_loop_sender_or(
    E no_engine, Location where = std::source_location::current()) {
    std::optional<engine::RagEventSender> sender = copy_rag_loop_sender();
    if (!sender) {
        return fail(std::move(no_engine), where);
    }
    return std::move(*sender);
}

}  // namespace razuvod::app::rag
