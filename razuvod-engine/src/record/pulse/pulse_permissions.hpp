#pragma once

#include <memory>

#include "error_stack/result.hpp"
#include "record/pulse/pulse_connection.hpp"

namespace razuvod::engine {

// Connects as the microphone permission check does: a server that cannot be reached fails with
// MicrophonePermissionCheckFailed saying why, the connection error as its cause.
Result<std::unique_ptr<PulseConnection>> connect_checking_mic_permission(const PulseServer& server);

}  // namespace razuvod::engine
