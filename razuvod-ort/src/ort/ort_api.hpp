#pragma once

// The ONNX Runtime C API as this library's sources reach it. Not for use outside razuvod_ort:
// its users work with Session and Tensor.

#include <onnxruntime_c_api.h>

#include "ort/ort_error.hpp"

namespace razuvod::ort::detail {

// The API table of the version these headers describe; an error when the loaded library does
// not offer that version.
OrtResult<const OrtApi*> api();

// The one environment of the process, created on first use with ONNX Runtime's log routed into
// the application's log. A failure to create it is kept and returned to every caller.
OrtResult<OrtEnv*> environment();

// The error a status carries, releasing the status; success for a null status.
OrtResult<void> check(const OrtApi& api, OrtStatus* status);

// An error made by this layer itself (not reported by ONNX Runtime).
OrtError invalid_argument(std::string message);

}  // namespace razuvod::ort::detail
