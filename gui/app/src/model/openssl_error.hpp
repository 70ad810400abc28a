#pragma once

#include <string>

#include "foreign/failed_call_error.hpp"

namespace razuvod::app::model {

// A failure of OpenSSL's libcrypto: the call that failed and the first code on the thread's
// error queue (0 when the queue was empty), which it takes and clears.
//     text   "OpenSSL error in EVP_DecryptFinal_ex: bad decrypt (...)"
//     debug  OpenSslError { operation: "EVP_DecryptFinal_ex", code: ... }
class OpenSslError final : public FailedCallError {
  public:
    explicit OpenSslError(std::string operation);
};

}  // namespace razuvod::app::model
