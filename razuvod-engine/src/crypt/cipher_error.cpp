/*
 * Captures the cause of an OpenSSL failure when the error is built, so it must be constructed
 * before other OpenSSL calls on the thread disturb the queue.
 */
#include "crypt/cipher_error.hpp"

#include <openssl/err.h>

#include <fmt/format.h>

namespace razuvod::engine::crypt {

CipherError::CipherError(std::string operation) : operation_(std::move(operation)) {
    // Takes the oldest queued error; an empty queue gives 0 and the text "unknown failure".
    const unsigned long code = ::ERR_get_error();
    const char* reason = code == 0 ? nullptr : ::ERR_reason_error_string(code);
    reason_ = reason != nullptr ? reason : "unknown failure";
    ::ERR_clear_error();
}

void CipherError::write_text(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "cipher error in {}: {}", operation_, reason_);
}

void CipherError::write_debug(std::string& out) const {
    fmt::format_to(std::back_inserter(out), "CipherError {{ operation: \"{}\", reason: \"{}\" }}",
                   operation_, reason_);
}

}  // namespace razuvod::engine::crypt
