#pragma once

#include <string>
#include <string_view>

// The names of a worker's sockets, as the application makes them.
namespace razuvod::engine::llm::process {

// The fixed 19-byte start of every name.
inline constexpr std::string_view SERVICE_NAME_PREFIX = "razuvod-llm-process";

// "{prefix}-pid{pid}-{uuid}": one per client, so workers of different models never share a
// socket.
std::string build_service_name();

// "{service}-log".
std::string build_log_service_name(std::string_view service_name);

// "{prefix}-stream-cancel-{uuid}": one per stream.
std::string build_cancel_service_name();

}  // namespace razuvod::engine::llm::process
