#include "engine/event_loop/summary_save_lock.hpp"

#include <cstdint>
#include <mutex>
#include <set>

#include "runtime/watch.hpp"

namespace razuvod::engine {

struct SummarySaveLock::State {
    std::mutex mutex;
    // The ticket the next caller takes.
    std::uint64_t next_ticket = 0;  // guarded by mutex
    // Tickets whose callers gave up waiting; their turns are skipped.
    std::set<std::uint64_t> abandoned;  // guarded by mutex
    // The ticket whose turn it is; written only under mutex.
    rt::Watch<std::uint64_t> serving{0};

    // Ends the current turn and moves to the next ticket still waiting.
    void advance() {
        std::lock_guard lock(mutex);
        advance_locked();
    }

    void advance_locked() {
        std::uint64_t turn = serving.sender.get() + 1;
        while (abandoned.erase(turn) != 0) {
            ++turn;
        }
        serving.sender.send(turn);
    }

    // A caller that stops waiting: its turn, if already come, ends at once.
    void abandon(std::uint64_t ticket) {
        std::lock_guard lock(mutex);
        if (serving.sender.get() == ticket) {
            advance_locked();
        } else {
            abandoned.insert(ticket);
        }
    }
};

SummarySaveLock::Guard::~Guard() {
    if (state_) {
        state_->advance();
    }
}

SummarySaveLock::SummarySaveLock() : state_(std::make_shared<State>()) {}

SummarySaveLock::Guard SummarySaveLock::lock() const {
    std::uint64_t ticket = 0;
    rt::WatchReceiver<std::uint64_t> turn = [&] {
        std::lock_guard lock(state_->mutex);
        ticket = state_->next_ticket++;
        return state_->serving.sender.subscribe();
    }();
    // Gives the ticket up when the wait is aborted.
    struct Waiting {
        State& state;
        std::uint64_t ticket;
        bool served = false;
        ~Waiting() {
            if (!served) {
                state.abandon(ticket);
            }
        }
    } waiting{*state_, ticket};
    while (turn.get_and_mark_seen() != ticket) {
        // The lock's own sender never goes, so this only waits.
        (void)turn.changed();
    }
    waiting.served = true;
    return Guard(state_);
}

std::size_t SummarySaveLock::waiting() const {
    std::lock_guard lock(state_->mutex);
    const std::uint64_t queued = state_->next_ticket - state_->serving.sender.get();
    const std::uint64_t holders = queued == 0 ? 0 : 1;
    return static_cast<std::size_t>(queued - holders - state_->abandoned.size());
}

}  // namespace razuvod::engine
