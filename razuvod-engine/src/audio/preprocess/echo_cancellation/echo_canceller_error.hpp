#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

// A failure code of the echo canceller (webrtc-audio-processing), with the call that got it.
class EchoCancellerError final : public ErrorObject {
  public:
    EchoCancellerError(std::string operation, int code)
        : operation_(std::move(operation)), code_(code) {}

    const std::string& operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }

    // "Echo canceller error in ProcessStream: bad data length (-8)"
    void write_text(std::string& out) const override;
    // EchoCancellerError { operation: "ProcessStream", code: -8 }
    void write_debug(std::string& out) const override;

  private:
    std::string operation_;
    int code_;
};

}  // namespace razuvod::engine
