/*
 * Gives the lock declared in the header its single definition.
 */
#include "rag_lock/rag_op_mutex.hpp"

namespace razuvod::app::rag_lock {

std::mutex RAG_OP_MUTEX;

}  // namespace razuvod::app::rag_lock
