#pragma once

// The desktop's Secret Service (org.freedesktop.secrets, through libsecret): items of the
// schema "razuvod.SecretItem" with the string attributes "service" and "account", and the
// secret stored as binary data in the default collection.

#include <string>

#include "error_stack/error_object.hpp"
#include "secure_store/secret_backend.hpp"

namespace razuvod::app::secure_store {

// A failure reported by libsecret or D-Bus.
//     text   "secret service error in secret_password_storev_binary_sync: <message> (<code>)"
class SecretServiceError final : public ErrorObject {
  public:
    SecretServiceError(std::string operation, std::string message, int code)
        : operation_(std::move(operation)), message_(std::move(message)), code_(code) {}

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    std::string operation_;
    std::string message_;
    int code_;
};

class SecretService final : public SecretBackend {
  public:
    // Available while the session bus answers and org.freedesktop.secrets has an owner or can
    // be activated; asked afresh at every call.
    bool available() override;
    Result<std::optional<SecretBytes>> find(std::string_view service,
                                            std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account,
                       const SecretBytes& secret) override;
    Result<void> clear(std::string_view service, std::string_view account) override;
};

}  // namespace razuvod::app::secure_store
