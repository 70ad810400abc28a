#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <onnxruntime_error_code.h>

#include "error_stack/error_object.hpp"

namespace razuvod::ort {

// A failure reported by ONNX Runtime (a status code and its message), or found by this layer
// while reading a value (a tensor of another element type).
//
// Text form: the message. Debug form: OrtError { code: ORT_INVALID_ARGUMENT, message: "..." }.
// Callers take it into an error stack with to_error_stack, or keep it as the payload of a
// module error of their own.
class OrtError final : public ErrorObject {
  public:
    OrtError(OrtErrorCode code, std::string message);

    OrtErrorCode code() const noexcept { return code_; }
    // The code's name as ONNX Runtime spells it ("ORT_FAIL"); "ORT_UNKNOWN" for a code this
    // build does not know.
    std::string_view code_name() const noexcept;
    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    OrtErrorCode code_;
    std::string message_;
};

// The result of this layer's operations.
template <class T>
using OrtResult = std::expected<T, OrtError>;

}  // namespace razuvod::ort
