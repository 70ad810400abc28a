#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::app::secure_store {

using SecretBytes = std::vector<std::uint8_t>;

// One place secrets are kept: items found by (service, account), each holding raw bytes.
class SecretBackend {
  public:
    virtual ~SecretBackend() = default;

    // Whether the place can be reached now.
    virtual bool available() = 0;
    // The secret of the item; none when there is no such item.
    virtual Result<std::optional<SecretBytes>> find(std::string_view service,
                                                    std::string_view account) = 0;
    // Replaces the secret of the item, or adds the item.
    virtual Result<void> store(std::string_view service, std::string_view account,
                               const SecretBytes& secret) = 0;
    // Removes the item; removing none is no error.
    virtual Result<void> clear(std::string_view service, std::string_view account) = 0;
};

}  // namespace razuvod::app::secure_store
