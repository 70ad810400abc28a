/*
 * Lets a select wait on a broadcast ring. A cursor becomes a Source whose operations read the
 * core's counters and register wait nodes, each under the core's mutex. The Source keeps a pointer
 * to the cursor, so the cursor must stay in place while it is in use.
 */
#include "runtime/broadcast_core.hpp"

#include <bit>
#include <stdexcept>

namespace razuvod::rt::detail {

struct BroadcastSources {
    static const BroadcastCursor& cursor(const Source& source) {
        return *static_cast<const BroadcastCursor*>(source.subject());
    }

    static bool readable(const Source& source) {
        const BroadcastCursor& c = cursor(source);
        std::lock_guard lock(c.core->mutex);
        // With next_sequence at 5, a cursor at 5 has nothing to read and one at 3 is ready. No
        // senders also counts as ready, or a receiver would wait forever.
        return c.next != c.core->next_sequence || c.core->senders == 0;
    }
    static void attach(const Source& source, WaitNode& node) {
        const BroadcastCore& core = *cursor(source).core;
        std::lock_guard lock(core.mutex);
        core.waiters_.add(node);
    }
    static void detach(const Source& source, WaitNode& node) {
        const BroadcastCore& core = *cursor(source).core;
        std::lock_guard lock(core.mutex);
        core.waiters_.remove(node);
    }
};

namespace {
constexpr Source::Ops readable_ops{&BroadcastSources::readable, &BroadcastSources::attach,
                                   &BroadcastSources::detach, nullptr};
}

std::size_t broadcast_capacity(std::size_t requested) {
    if (requested == 0) {
        throw std::invalid_argument("a broadcast channel needs a capacity of at least 1");
    }
    // A request of 5 gives 8; 8 stays 8.
    return std::bit_ceil(requested);
}

BroadcastCore::BroadcastCore(std::size_t requested_capacity)
    : capacity(broadcast_capacity(requested_capacity)) {}

void BroadcastCore::add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
}

void BroadcastCore::drop_sender() {
    std::lock_guard lock(mutex);
    if (--senders == 0) {
        on_changed();
    }
}

Source BroadcastCursor::when_readable() const {
    return Source(readable_ops, this);
}

}  // namespace razuvod::rt::detail
