#include "model/openssl_error.hpp"

#include <openssl/err.h>

namespace razuvod::app::model {
namespace {

const char* describe(int code) {
    const char* reason = ::ERR_reason_error_string(static_cast<unsigned long>(code));
    return reason != nullptr ? reason : "unknown failure";
}

// The first queued code; the rest of the queue is dropped so it cannot leak into a later error.
int take_error_code() {
    const unsigned long code = ::ERR_get_error();
    ::ERR_clear_error();
    return static_cast<int>(code);
}

}  // namespace

OpenSslError::OpenSslError(std::string operation)
    : FailedCallError("OpenSSL", "OpenSslError", describe, std::move(operation),
                      take_error_code()) {}

}  // namespace razuvod::app::model
