#pragma once

#include <string>

#include "foreign/failed_call_error.hpp"

namespace razuvod {

// A failure code of the ZIP library (libzip), with the operation that got it.
//     text   "ZIP error in zip_close: Malloc failure (14)"
//     debug  ZipError { operation: "zip_close", code: 14 }
class ZipError final : public FailedCallError {
  public:
    ZipError(std::string operation, int code);
};

}  // namespace razuvod
