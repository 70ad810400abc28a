#pragma once

#include <string>

#include "foreign/failed_call_error.hpp"

namespace razuvod::engine {

// A failure code of the echo canceller (webrtc-audio-processing), with the call that got it.
//     text   "Echo canceller error in ProcessStream: bad data length (-8)"
//     debug  EchoCancellerError { operation: "ProcessStream", code: -8 }
class EchoCancellerError final : public FailedCallError {
  public:
    EchoCancellerError(std::string operation, int code);
};

}  // namespace razuvod::engine
