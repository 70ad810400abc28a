/*
 * Connects the state of a one-shot reply to select. Each Source::Ops table pairs a readiness test
 * with functions that add or remove a wait node on one of two lists. They all lock the core's
 * mutex, which is also held when the lists are notified, so state and waiters change under one
 * lock.
 */
#include "runtime/oneshot_core.hpp"

namespace razuvod::rt::detail {

struct OneshotSources {
    static OneshotCore& core(const Source& source) {
        return *const_cast<OneshotCore*>(static_cast<const OneshotCore*>(source.subject()));
    }

    static bool answered(const Source& source) {
        OneshotCore& c = core(source);
        std::lock_guard lock(c.mutex);
        // A sender dropped without a value counts too, so a receiver waiting in recv wakes and
        // reports the closed channel.
        return c.value_set || !c.sender_alive;
    }
    static bool receiver_gone(const Source& source) {
        OneshotCore& c = core(source);
        std::lock_guard lock(c.mutex);
        return !c.receiver_alive;
    }

    template <WaitList OneshotCore::*list>
    static void attach(const Source& source, WaitNode& node) {
        OneshotCore& c = core(source);
        std::lock_guard lock(c.mutex);
        (c.*list).add(node);
    }
    template <WaitList OneshotCore::*list>
    static void detach(const Source& source, WaitNode& node) {
        OneshotCore& c = core(source);
        std::lock_guard lock(c.mutex);
        (c.*list).remove(node);
    }
};

const Source::Ops OneshotCore::answered_ops{
    &OneshotSources::answered, &OneshotSources::attach<&OneshotCore::receiver_waiters_>,
    &OneshotSources::detach<&OneshotCore::receiver_waiters_>, nullptr};
const Source::Ops OneshotCore::receiver_gone_ops{
    &OneshotSources::receiver_gone, &OneshotSources::attach<&OneshotCore::sender_waiters_>,
    &OneshotSources::detach<&OneshotCore::sender_waiters_>, nullptr};

}  // namespace razuvod::rt::detail
