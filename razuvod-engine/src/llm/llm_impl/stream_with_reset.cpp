/*
 * Counts open streams and sends the state under the same lock, so concurrent calls cannot publish
 * states out of order.
 */
#include "llm/llm_impl/stream_with_reset.hpp"

namespace razuvod::engine::llm {

void StreamActivity::begin() {
    const std::scoped_lock lock(mutex_);
    ++open_;
    state_.send(LLMState::Running);
}

void StreamActivity::end() {
    const std::scoped_lock lock(mutex_);
    if (open_ > 0) {
        --open_;
    }
    if (open_ == 0) {
        state_.send(LLMState::Ready);
    }
}

}  // namespace razuvod::engine::llm
