/*
 * Keeps the sender count and wakes the waiters of a bounded queue, and makes its conditions
 * available to select. Each Source::Ops table joins a readiness test to the wait list that is
 * notified when that condition may have changed. Tests, list changes and sender counts take the
 * queue's mutex here, whereas on_receiver_gone relies on its caller holding it.
 */
#include "runtime/queue_core.hpp"

#include <stdexcept>

namespace razuvod::rt::detail {

struct QueueSources {
    static QueueCore& core(const Source& source) {
        return *const_cast<QueueCore*>(static_cast<const QueueCore*>(source.subject()));
    }

    static bool readable(const Source& source) {
        QueueCore& q = core(source);
        std::lock_guard lock(q.mutex);
        return q.length > 0 || q.flags != 0 || q.senders == 0;
    }
    static bool writable(const Source& source) {
        QueueCore& q = core(source);
        std::lock_guard lock(q.mutex);
        // A gone receiver counts as writable even when the queue is full, so a sender waiting for
        // room wakes up.
        return q.length < q.capacity || !q.receiver_alive;
    }
    static bool receiver_gone(const Source& source) {
        QueueCore& q = core(source);
        std::lock_guard lock(q.mutex);
        return !q.receiver_alive;
    }

    template <WaitList QueueCore::*list>
    static void attach(const Source& source, WaitNode& node) {
        QueueCore& q = core(source);
        std::lock_guard lock(q.mutex);
        (q.*list).add(node);
    }
    template <WaitList QueueCore::*list>
    static void detach(const Source& source, WaitNode& node) {
        QueueCore& q = core(source);
        std::lock_guard lock(q.mutex);
        (q.*list).remove(node);
    }
};

const Source::Ops QueueCore::readable_ops{&QueueSources::readable,
                                          &QueueSources::attach<&QueueCore::readers_>,
                                          &QueueSources::detach<&QueueCore::readers_>, nullptr};
const Source::Ops QueueCore::writable_ops{
    &QueueSources::writable, &QueueSources::attach<&QueueCore::room_waiters_>,
    &QueueSources::detach<&QueueCore::room_waiters_>, nullptr};
const Source::Ops QueueCore::receiver_gone_ops{
    &QueueSources::receiver_gone, &QueueSources::attach<&QueueCore::gone_waiters_>,
    &QueueSources::detach<&QueueCore::gone_waiters_>, nullptr};

QueueCore::QueueCore(std::size_t capacity) : capacity(capacity) {
    // With capacity 0 the test length < capacity would be 0 < 0, so there would never be room.
    if (capacity == 0) {
        throw std::invalid_argument("a queue needs a capacity of at least 1");
    }
}

void QueueCore::on_receiver_gone() const {
    // Senders waiting for room must wake as well, since no receiver is left to pop an item.
    room_waiters_.notify_all();
    gone_waiters_.notify_all();
}

void QueueCore::add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
}

void QueueCore::drop_sender() {
    std::lock_guard lock(mutex);
    // When two last senders drop together, the lock makes the count go 2, 1, 0, so just one of
    // them notifies.
    if (--senders == 0) {
        on_last_sender_gone();
    }
}

}  // namespace razuvod::rt::detail
