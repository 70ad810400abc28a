#pragma once

#include <filesystem>

#include "secure_store/secret_backend.hpp"

namespace razuvod::app::secure_store {

// The file that stands in for the Secret Service when none answers:
//     {"items": [{"service": "…", "account": "…", "secret": "<base64>"}, …]}
// It is 0600 from its creation and replaced whole at every change. A missing file holds no
// items; an unreadable one fails every operation and is left as it is.
class SecretFile final : public SecretBackend {
  public:
    explicit SecretFile(std::filesystem::path path) : path_(std::move(path)) {}

    bool available() override { return true; }
    Result<std::optional<SecretBytes>> find(std::string_view service,
                                            std::string_view account) override;
    Result<void> store(std::string_view service, std::string_view account,
                       const SecretBytes& secret) override;
    Result<void> clear(std::string_view service, std::string_view account) override;

  private:
    std::filesystem::path path_;
};

// Its name in the data folder.
inline constexpr std::string_view SECRET_FILE_NAME = "secret_store.json";

}  // namespace razuvod::app::secure_store
