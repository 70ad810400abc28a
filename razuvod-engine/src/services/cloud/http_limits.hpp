#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>

namespace razuvod::engine {

// Generous for a slow network: name lookup, TCP and TLS handshakes together.
inline constexpr std::chrono::seconds DEFAULT_CONNECT_TIMEOUT{30};
// The service sends nothing while it transcribes, so a silent minute means a dead peer.
inline constexpr std::chrono::seconds DEFAULT_STALL_TIMEOUT{60};
// Far above any transcript of one batch, low enough to keep a broken peer from filling memory.
inline constexpr std::size_t DEFAULT_MAX_REPLY_BYTES = std::size_t{16} << 20;

// The bounds of one request to the cloud service; tests shorten them.
struct HttpLimits {
    std::chrono::milliseconds connect_timeout = DEFAULT_CONNECT_TIMEOUT;
    // The transfer is abandoned when less than one byte per second moves, in either
    // direction, for this long (whole seconds). libcurl averages the speed over its last five
    // seconds, so a stall right after data moved is noticed up to five seconds later.
    std::chrono::seconds stall_timeout = DEFAULT_STALL_TIMEOUT;
    // The longest reply body accepted.
    std::size_t max_reply_bytes = DEFAULT_MAX_REPLY_BYTES;
    // Once a stop is requested here (the engine's shutdown bound), a transfer in progress is
    // abandoned within about a second and no new one starts.
    std::stop_token abandon{};
};

}  // namespace razuvod::engine
