/*
 * Backs the source a reader waits on for a new version. The callbacks find the core through the
 * cursor kept as the source's subject and lock its mutex, so checking, adding and removing a
 * waiter cannot interleave with a sender being added or dropped.
 */
#include "runtime/watch_core.hpp"

namespace razuvod::rt::detail {

struct WatchSources {
    static const WatchCursor& cursor(const Source& source) {
        return *static_cast<const WatchCursor*>(source.subject());
    }

    static bool changed(const Source& source) {
        const WatchCursor& c = cursor(source);
        std::lock_guard lock(c.core->mutex);
        return c.core->version != c.seen || c.core->senders == 0;
    }
    static void attach(const Source& source, WaitNode& node) {
        const WatchCore& core = *cursor(source).core;
        std::lock_guard lock(core.mutex);
        core.waiters_.add(node);
    }
    static void detach(const Source& source, WaitNode& node) {
        const WatchCore& core = *cursor(source).core;
        std::lock_guard lock(core.mutex);
        core.waiters_.remove(node);
    }
};

namespace {
constexpr Source::Ops changed_ops{&WatchSources::changed, &WatchSources::attach,
                                  &WatchSources::detach, nullptr};
}

void WatchCore::add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
}

void WatchCore::drop_sender() {
    std::lock_guard lock(mutex);
    // The last sender leaves the version as it is, so waiters are woken here to find senders == 0.
    if (--senders == 0) {
        on_changed();
    }
}

Source WatchCursor::when_changed() const {
    // The source points at this cursor, which must stay alive and in place meanwhile.
    return Source(changed_ops, this);
}

}  // namespace razuvod::rt::detail
