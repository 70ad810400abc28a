#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace razuvod::engine::crypt {

using Sha512Digest = std::array<std::uint8_t, 64>;

// The SHA-512 digest of `bytes`.
Sha512Digest get_sha512(std::span<const std::uint8_t> bytes);
Sha512Digest get_sha512(std::string_view bytes);

}  // namespace razuvod::engine::crypt
