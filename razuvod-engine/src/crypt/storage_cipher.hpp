#pragma once

// The cipher of a secret kept on this machine: AES-256-CBC with PKCS#7 padding under a key and
// IV derived from the machine identifier and an application constant, never stored:
//     D = SHA-512(machine UUID + constant), IV = D[0..16), key = D[16..48).
// A copy of the ciphertext taken to another machine cannot be decrypted there.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypt/machine_id/machine_id.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine::crypt {

struct StorageKey {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
};

StorageKey derive_storage_key(std::string_view machine_uuid, std::string_view constant);

// Encrypts `plaintext` as it is: 16 * (n / 16 + 1) bytes for n bytes. Reads the machine
// identifier itself; its failure is FailedToGetMachineUUID, OpenSSL's a CipherError.
Result<std::vector<std::uint8_t>> encrypt_for_storage(
    std::span<const std::uint8_t> plaintext, std::string_view constant,
    const MachineIdFiles& machine_id = {}, Location where = std::source_location::current());

// The plaintext of `ciphertext`. A wrong key, broken padding or a length that is no multiple of
// 16 is a CipherError.
Result<std::vector<std::uint8_t>> decrypt_from_storage(
    std::span<const std::uint8_t> ciphertext, std::string_view constant,
    const MachineIdFiles& machine_id = {}, Location where = std::source_location::current());

}  // namespace razuvod::engine::crypt
