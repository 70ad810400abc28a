/*
 * Keeps the shared backlog in step with one batch: finished groups are taken off one by one, and
 * destruction clears the transcribing flag and takes off the rest, even on an early exit.
 */
#include "services/front/batch_guard.hpp"

namespace razuvod::engine {

BatchGuard::~BatchGuard() {
    state_.modify([this](TranscriberState& state) {
        state.is_transcribing = false;
        state.take_waiting(remaining_count_, remaining_duration_);
    });
}

void BatchGuard::group_done(std::chrono::nanoseconds duration) {
    state_.modify([duration](TranscriberState& state) { state.take_waiting(1, duration); });
    // Applies the same rule to the guard's own share, so the destructor does not take this group
    // twice.
    TranscriberState remaining{.waiting_count = remaining_count_,
                               .waiting_duration = remaining_duration_};
    remaining.take_waiting(1, duration);
    remaining_count_ = remaining.waiting_count;
    remaining_duration_ = remaining.waiting_duration;
}

}  // namespace razuvod::engine
