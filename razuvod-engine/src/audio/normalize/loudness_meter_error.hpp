#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

// A failure code of the EBU R128 loudness meter (libebur128), with the operation that got it.
class LoudnessMeterError final : public ErrorObject {
  public:
    LoudnessMeterError(std::string operation, int code)
        : operation_(std::move(operation)), code_(code) {}

    const std::string& operation() const noexcept { return operation_; }
    int code() const noexcept { return code_; }

    // "Loudness meter error in ebur128_init: out of memory (1)"
    void write_text(std::string& out) const override;
    // LoudnessMeterError { operation: "ebur128_init", code: 1 }
    void write_debug(std::string& out) const override;

  private:
    std::string operation_;
    int code_;
};

}  // namespace razuvod::engine
