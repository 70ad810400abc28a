/*
 * Reads, writes and removes one encrypted API key in a secret store. The three public operations
 * begin with open_key_item, which settles the store, the service label and the account; the key
 * then passes through the storage cipher on its way in or out. Reading needs the same machine
 * identifier and key constant as writing did, because the identifier goes into the label and both
 * go into the cipher.
 */
#include "secure_store/api_key_store.hpp"

#include <fmt/format.h>

#include "crypt/sha512.hpp"
#include "crypt/storage_cipher.hpp"
#include "error/error.hpp"
#include "secure_store/login_name.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::secure_store {
namespace {

// Where the key's item is and what opens it.
struct KeyItem {
    std::shared_ptr<SecretStore> store;
    std::string service;
    std::string account;
};

Result<KeyItem> open_key_item(const ApiKeyStore& keys) {
    std::string account = RZ_TRY(keys.login_name ? keys.login_name() : effective_login_name());
    std::string service = RZ_TRY(get_openai_api_key_service_name(keys.machine_id));
    std::shared_ptr<SecretStore> store = keys.store ? keys.store : default_secret_store();
    // The default store may be null too; refusing it here lets the callers use item.store without
    // a check.
    if (!store) {
        return fail(Error::not_initialized("secret store"));
    }
    return KeyItem{std::move(store), std::move(service), std::move(account)};
}

Result<std::string> open_secret(const SecretBytes& secret, const ApiKeyStore& keys) {
    const SecretBytes plain =
        RZ_TRY(engine::crypt::decrypt_from_storage(secret, keys.key_constant, keys.machine_id));
    std::string text(plain.begin(), plain.end());
    if (!utf8::is_valid(text)) {
        return fail(Error::other("the stored API key is not UTF-8 text"));
    }
    return text;
}

}  // namespace

Result<std::string> get_openai_api_key_service_name(const engine::crypt::MachineIdFiles& machine_id,
                                                    Location where) {
    const std::string uuid = RZ_TRY_AT(where, engine::crypt::get_machine_uuid(machine_id));
    const auto digest = engine::crypt::get_sha512(uuid + "openai_api_key");
    std::string label = "Razuvod OnlineAI API Key-d";
    // The first 16 bytes at two digits each give 32 digits; zero padding turns 0x0A into "0A", so
    // the length is fixed. A change to the hashed text or the format would leave stored items
    // under a label no longer looked up.
    for (std::size_t i = 0; i < 16; ++i) {
        fmt::format_to(std::back_inserter(label), "{:02X}", digest[i]);
    }
    return label;
}

Result<std::optional<std::string>> get_openai_api_key(const ApiKeyStore& keys, Location where) {
    const KeyItem item = RZ_TRY_AT(where, open_key_item(keys));
    const std::optional<SecretBytes> secret =
        RZ_TRY_AT(where, change_context(item.store->find(item.service, item.account),
                                        [] { return Error::failed_to_get_openai_api_key(); }));
    // Tested before decryption, so an empty secret reads as no key instead of as a decryption
    // error.
    if (!secret || secret->empty()) {
        return std::nullopt;
    }
    return RZ_TRY_AT(where, change_context(open_secret(*secret, keys),
                                           [] { return Error::failed_to_get_openai_api_key(); }));
}

Result<void> set_openai_api_key(std::string_view api_key, const ApiKeyStore& keys, Location where) {
    const KeyItem item = RZ_TRY_AT(where, open_key_item(keys));
    // Encryption comes before the store is touched, so its failure leaves the old item in place.
    const SecretBytes sealed = RZ_TRY_AT(
        where, engine::crypt::encrypt_for_storage(
                   std::span(reinterpret_cast<const std::uint8_t*>(api_key.data()), api_key.size()),
                   keys.key_constant, keys.machine_id));
    return add_caller(item.store->store(item.service, item.account, sealed), where);
}

Result<void> delete_openai_api_key(const ApiKeyStore& keys, Location where) {
    // Nothing is decrypted here, so a key that can no longer be read can still be removed.
    const KeyItem item = RZ_TRY_AT(where, open_key_item(keys));
    return add_caller(item.store->clear(item.service, item.account), where);
}

}  // namespace razuvod::app::secure_store
