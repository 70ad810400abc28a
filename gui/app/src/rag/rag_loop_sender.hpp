#pragma once

#include <optional>

#include "engine/event_loop/rag/rag_event.hpp"

namespace razuvod::app::rag {

// A copy of the "RAG" loop's sender, taken under RAZUVOD_ENGINE, which is released before the
// return; none while the slot holds no engine. Callers that hold RAG_OP_MUTEX take it first
// (rag_lock/rag_op_mutex.hpp).
std::optional<engine::RagEventSender> copy_rag_loop_sender();

}  // namespace razuvod::app::rag
