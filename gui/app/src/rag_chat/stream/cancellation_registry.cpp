/*
 * Keeps a process-wide table that lets a cancellation request reach a running answer stream by its
 * key. Registering a key yields a guard and a receiver; a request sets the flag that receiver
 * watches, and the guard's destructor removes the entry. A request that arrives before its stream
 * is remembered in a bounded queue and consumed at registration. One mutex covers the table, the
 * queue and the serial counter.
 */
#include "rag_chat/stream/cancellation_registry.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace razuvod::app::rag_chat::stream {
namespace {

struct RegisteredStream {
    // Tells apart successive registrations of the same key.
    std::uint64_t serial = 0;
    rt::WatchSender<bool> flag;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<std::string, RegisteredStream> streams;
    // Holds each key at most once, oldest at the front.
    std::deque<std::string> pending_cancellations;
    std::uint64_t last_serial = 0;
};

// Never destroyed: a detached answer stream may still unregister its key while the process
// exits.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

StreamCancellationGuard::Registration StreamCancellationGuard::register_key(
    std::string stream_key) {
    Registry& state = registry();
    // A replaced flag is released after the lock: dropping it wakes its receivers.
    std::optional<RegisteredStream> replaced;
    const std::scoped_lock lock(state.mutex);
    auto& pending = state.pending_cancellations;
    const auto remembered = std::find(pending.begin(), pending.end(), stream_key);
    const bool cancelled = remembered != pending.end();
    if (cancelled) {
        pending.erase(remembered);
    }
    // A remembered request makes the flag start as true, so the stream sees the cancellation from
    // its beginning.
    rt::Watch<bool> flag(cancelled);
    // Incrementing first makes 1 the lowest serial, leaving 0 to mark a guard with nothing to
    // unregister.
    const std::uint64_t serial = ++state.last_serial;
    RegisteredStream registered{serial, std::move(flag.sender)};
    if (const auto found = state.streams.find(stream_key); found != state.streams.end()) {
        replaced = std::exchange(found->second, std::move(registered));
    } else {
        state.streams.emplace(stream_key, std::move(registered));
    }
    return Registration{StreamCancellationGuard(std::move(stream_key), serial),
                        std::move(flag.receiver)};
}

StreamCancellationGuard::~StreamCancellationGuard() {
    if (serial_ == 0) {
        return;
    }
    Registry& state = registry();
    // Declared before the lock, so the sender is destroyed after the mutex is released.
    std::optional<RegisteredStream> removed;
    const std::scoped_lock lock(state.mutex);
    const auto found = state.streams.find(stream_key_);
    // If a key is registered as serial 1 and again as 2, the first guard finds 2 here and leaves
    // the newer stream registered.
    if (found != state.streams.end() && found->second.serial == serial_) {
        removed = std::move(found->second);
        state.streams.erase(found);
    }
    std::erase(state.pending_cancellations, stream_key_);
}

bool request_stream_cancellation(const std::string& stream_key) {
    Registry& state = registry();
    const std::scoped_lock lock(state.mutex);
    if (const auto found = state.streams.find(stream_key); found != state.streams.end()) {
        found->second.flag.send(true);
        return true;
    }
    auto& pending = state.pending_cancellations;
    // A repeated request keeps its place in the queue and pushes out no other key.
    if (std::find(pending.begin(), pending.end(), stream_key) != pending.end()) {
        return false;
    }
    // When the queue is full, the oldest request is forgotten to make room.
    if (pending.size() >= MAX_PENDING_CANCELLATIONS) {
        pending.pop_front();
    }
    pending.push_back(stream_key);
    return false;
}

}  // namespace razuvod::app::rag_chat::stream
