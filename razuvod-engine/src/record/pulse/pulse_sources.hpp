#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "record/pulse/pulse_connection.hpp"

namespace razuvod::engine {

// A capture source as the server reports it.
struct PulseSourceInfo {
    std::string name;         // the server's identifier, used to connect
    std::string description;  // the name shown to people
    std::uint32_t index = 0;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    bool is_monitor = false;  // the monitor of a sink (what it plays), not a capture device
};

// The server's defaults.
struct PulseServerDefaults {
    std::string default_source;
    std::string default_sink;
};

// With the connection unlocked: every source in the server's order. Fails with InternalMacOS.
Result<std::vector<PulseSourceInfo>> list_pulse_sources(PulseConnection& connection);

// With the connection unlocked: the default source and sink names. Fails with InternalMacOS.
Result<PulseServerDefaults> pulse_server_defaults(PulseConnection& connection);

// With the connection locked: the source of that name. Fails with InternalMacOS, PA_ERR_NOENTITY
// when there is none.
Result<PulseSourceInfo> find_pulse_source_locked(PulseConnection& connection,
                                                 const std::string& name);

}  // namespace razuvod::engine
