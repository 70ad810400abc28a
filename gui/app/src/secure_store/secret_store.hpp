#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "secure_store/secret_backend.hpp"

namespace razuvod::app::secure_store {

// Where the application keeps secrets: the Secret Service when one answers, else the secret
// file in the data folder. Reads ask the service, then the file; a write that reaches the
// service removes the file's item; a removal clears both.
class SecretStore {
  public:
    // `service` may be null: then only the file is used.
    SecretStore(std::unique_ptr<SecretBackend> service, std::unique_ptr<SecretBackend> file)
        : service_(std::move(service)), file_(std::move(file)) {}

    // The Secret Service over libsecret, and the file SECRET_FILE_NAME in `data_dir`.
    static std::shared_ptr<SecretStore> create_platform_store(
        const std::filesystem::path& data_dir);

    Result<std::optional<SecretBytes>> find(std::string_view service, std::string_view account);
    Result<void> store(std::string_view service, std::string_view account,
                       const SecretBytes& secret);
    Result<void> clear(std::string_view service, std::string_view account);

  private:
    // The service when it answers now, else null.
    SecretBackend* reachable_service();

    std::unique_ptr<SecretBackend> service_;
    std::unique_ptr<SecretBackend> file_;
};

// The start-up's creation of the credential store: the platform store over the data folder,
// made the process's default. Fails with AppDataDirectoryNotFound when there is no data folder.
Result<void> install_default_secret_store(Location where = std::source_location::current());

// The process's default secret store, which the API-key store opens its item through; set once
// by the start-up before any command runs. Null until then.
void set_default_secret_store(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> default_secret_store();

}  // namespace razuvod::app::secure_store
