/*
 * Names ONNX Runtime's status codes and renders an error by appending to the caller's string. The
 * code reaches the output only in the debug form, so two errors with the same message read alike
 * as text.
 */
#include "ort/ort_error.hpp"

#include <utility>

namespace razuvod::ort {

OrtError::OrtError(OrtErrorCode code, std::string message)
    : code_(code), message_(std::move(message)) {}

std::string_view OrtError::code_name() const noexcept {
    // The names are string literals, so a returned view stays valid after the error is gone. A
    // code without a case of its own ends in the default branch instead of failing.
    switch (code_) {
        case ORT_OK:
            return "ORT_OK";
        case ORT_FAIL:
            return "ORT_FAIL";
        case ORT_INVALID_ARGUMENT:
            return "ORT_INVALID_ARGUMENT";
        case ORT_NO_SUCHFILE:
            return "ORT_NO_SUCHFILE";
        case ORT_NO_MODEL:
            return "ORT_NO_MODEL";
        case ORT_ENGINE_ERROR:
            return "ORT_ENGINE_ERROR";
        case ORT_RUNTIME_EXCEPTION:
            return "ORT_RUNTIME_EXCEPTION";
        case ORT_INVALID_PROTOBUF:
            return "ORT_INVALID_PROTOBUF";
        case ORT_MODEL_LOADED:
            return "ORT_MODEL_LOADED";
        case ORT_NOT_IMPLEMENTED:
            return "ORT_NOT_IMPLEMENTED";
        case ORT_INVALID_GRAPH:
            return "ORT_INVALID_GRAPH";
        case ORT_EP_FAIL:
            return "ORT_EP_FAIL";
        default:
            return "ORT_UNKNOWN";
    }
}

void OrtError::write_text(std::string& out) const {
    out += message_;
}

void OrtError::write_debug(std::string& out) const {
    out += "OrtError { code: ";
    out += code_name();
    out += ", message: ";
    write_quoted(out, message_);
    out += " }";
}

}  // namespace razuvod::ort
