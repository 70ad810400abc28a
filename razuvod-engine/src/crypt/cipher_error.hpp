#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::engine::crypt {

// A failed step of OpenSSL's cipher, with OpenSSL's reason for it.
//     text   "cipher error in EVP_DecryptFinal_ex: bad decrypt"
//     debug  CipherError { operation: "EVP_DecryptFinal_ex", reason: "bad decrypt" }
class CipherError final : public ErrorObject {
  public:
    // Takes the reason from OpenSSL's error queue of this thread, and empties it.
    explicit CipherError(std::string operation);

    const std::string& operation() const noexcept { return operation_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string operation_;
    std::string reason_;
};

}  // namespace razuvod::engine::crypt
