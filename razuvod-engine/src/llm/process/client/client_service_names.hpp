#pragma once

#include <string>
#include <string_view>

// The names of a worker's sockets, as the application makes them. Each starts with the
// built-in service name.
namespace razuvod::engine::llm::process {

// "{built-in}-pid{pid}-{uuid}": one per client, so workers of different models never share a
// socket (the application never takes the name from its environment).
std::string build_service_name();

// "{service}-log".
std::string build_log_service_name(std::string_view service_name);

// "{built-in}-stream-cancel-{uuid}": one per stream.
std::string build_cancel_service_name();

}  // namespace razuvod::engine::llm::process
