#pragma once

// The online transcription service's API key, kept in the default secret store as one item per
// machine and user: service the label "Razuvod OnlineAI API Key-d" + 32 upper-case hex digits
// derived from the machine identifier, account the login name, secret the key encrypted for this
// machine (crypt/storage_cipher.hpp). Nothing is cached: every call reads the user, the machine
// identifier and the item afresh. The key never reaches a log or an error text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypt/machine_id/machine_id.hpp"
#include "error_stack/result.hpp"
#include "secure_store/secret_store.hpp"

namespace razuvod::app::secure_store {

// The application's key-derivation constant. Changing it makes every stored key unreadable.
inline constexpr std::string_view KEY_DERIVATION_CONSTANT = "Rzv7kQ2";

// What the operations work with; the defaults are the running system's.
struct ApiKeyStore {
    // Null: the default secret store, looked up at each call.
    std::shared_ptr<SecretStore> store{};
    engine::crypt::MachineIdFiles machine_id{};
    std::function<Result<std::string>()> login_name{};  // empty: effective_login_name()
    std::string_view key_constant = KEY_DERIVATION_CONSTANT;
};

// The item's label for this machine.
Result<std::string> get_openai_api_key_service_name(
    const engine::crypt::MachineIdFiles& machine_id = {},
    Location where = std::source_location::current());

// The stored key; none when no item exists or its secret is empty. A failed read, decryption or
// UTF-8 decoding is FailedToGetOpenAIAPIKey over its cause.
Result<std::optional<std::string>> get_openai_api_key(
    const ApiKeyStore& keys = {}, Location where = std::source_location::current());
// Stores the key's bytes as given, replacing a stored one; a failure leaves the old item.
Result<void> set_openai_api_key(std::string_view api_key, const ApiKeyStore& keys = {},
                                Location where = std::source_location::current());
// Removes the item; with none stored it succeeds and changes nothing.
Result<void> delete_openai_api_key(const ApiKeyStore& keys = {},
                                   Location where = std::source_location::current());

}  // namespace razuvod::app::secure_store
