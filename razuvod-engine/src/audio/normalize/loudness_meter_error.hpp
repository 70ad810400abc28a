#pragma once

#include <string>

#include "foreign/failed_call_error.hpp"

namespace razuvod::engine {

// A failure code of the EBU R128 loudness meter (libebur128), with the operation that got it.
//     text   "Loudness meter error in ebur128_init: out of memory (1)"
//     debug  LoudnessMeterError { operation: "ebur128_init", code: 1 }
class LoudnessMeterError final : public FailedCallError {
  public:
    LoudnessMeterError(std::string operation, int code);
};

}  // namespace razuvod::engine
