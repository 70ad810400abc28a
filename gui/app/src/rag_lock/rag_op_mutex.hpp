#pragma once

#include <mutex>

namespace razuvod::app::rag_lock {

// The retrieval loop keeps one current corpus searcher, and an ensure by another caller
// replaces it. Every stretch that ensures the searcher for its root and then ingests into it or
// searches it holds this lock from the ensure to the last request that relies on it.
//
// Lock order: RAG_OP_MUTEX, then RAZUVOD_ENGINE. The engine's lock is held only to copy the
// loop's sender, never while a request to the loop is answered (the loop itself takes
// RAZUVOD_ENGINE while it searches).
extern std::mutex RAG_OP_MUTEX;

using RagOpGuard = std::unique_lock<std::mutex>;

// Waits for RAG_OP_MUTEX; the guard releases it on every path out of the caller's scope.
[[nodiscard]] inline RagOpGuard lock_rag_op() {
    return RagOpGuard(RAG_OP_MUTEX);
}

}  // namespace razuvod::app::rag_lock
