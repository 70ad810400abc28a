#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::app::model {

// An AES-256-CBC key and initialisation vector.
struct RecordKey {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
};

// The fixed pair that protects the verified-file record, assembled when first asked for: the
// program holds only two masked halves of each value, never the value itself.
const RecordKey& record_key();

// AES-256-CBC with PKCS#7 padding: nothing but the ciphertext, no header or vector.
Result<std::string> encrypt_record(std::string_view plain, const RecordKey& key,
                                   Location where = std::source_location::current());
// Fails on a wrong key or a damaged text (the padding does not check out).
Result<std::string> decrypt_record(std::string_view cipher, const RecordKey& key,
                                   Location where = std::source_location::current());

}  // namespace razuvod::app::model
