#pragma once

// The process-wide registry of answer streams by stream key: each registered answer has a
// cancellation flag the cancel command raises, and a cancellation for a key not registered yet
// is remembered (at most 1024 keys, the oldest dropped first), so an answer registered after
// its cancellation starts cancelled. One mutex guards the registry, never held while waiting.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/watch.hpp"

namespace razuvod::app::rag_chat::stream {

inline constexpr std::size_t MAX_PENDING_CANCELLATIONS = 1024;

// The flag of one answer: true once its cancellation was asked for. Every end reads as closed
// once its key is unregistered or registered again for another answer.
using CancellationReceiver = rt::WatchReceiver<bool>;

// A registration of one stream key; dropping it unregisters the key, unless the key was
// registered again since, and forgets the key's remembered cancellation.
class StreamCancellationGuard {
  public:
    struct Registration;

    // Registers the key, replacing an earlier registration of it (whose flag then reads as
    // closed); the flag starts raised when a cancellation for the key was remembered.
    static Registration register_key(std::string stream_key);

    StreamCancellationGuard(StreamCancellationGuard&& other) noexcept
        : stream_key_(std::move(other.stream_key_)), serial_(std::exchange(other.serial_, 0)) {}
    StreamCancellationGuard& operator=(StreamCancellationGuard&&) = delete;
    StreamCancellationGuard(const StreamCancellationGuard&) = delete;
    StreamCancellationGuard& operator=(const StreamCancellationGuard&) = delete;
    ~StreamCancellationGuard();

    const std::string& stream_key() const noexcept { return stream_key_; }

  private:
    StreamCancellationGuard(std::string stream_key, std::uint64_t serial)
        : stream_key_(std::move(stream_key)), serial_(serial) {}

    std::string stream_key_;
    // Which registration of the key this guard made; 0 once moved from.
    std::uint64_t serial_;
};

struct StreamCancellationGuard::Registration {
    StreamCancellationGuard guard;
    CancellationReceiver cancellation;
};

// Raises the key's flag and answers true when the key is registered; otherwise remembers the
// cancellation (once per key) and answers false.
bool request_stream_cancellation(const std::string& stream_key);

}  // namespace razuvod::app::rag_chat::stream
