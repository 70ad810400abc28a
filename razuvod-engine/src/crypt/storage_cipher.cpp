/*
 * Encrypts and decrypts stored bytes with a key tied to the machine. Both public operations read
 * the machine identifier, derive key and IV from it and the caller's constant, and run one cipher
 * pass in the chosen direction. Nothing random enters and the key is not stored, so data can be
 * read back only with the same identifier and constant.
 */
#include "crypt/storage_cipher.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "crypt/cipher_error.hpp"
#include "crypt/sha512.hpp"

namespace razuvod::engine::crypt {
namespace {

constexpr int BLOCK = 16;

// Frees the context on every return path of run_cipher, including the early failures.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { ::EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// The values are passed straight to EVP_CipherInit_ex, where 1 means encrypt and 0 decrypt.
enum class Direction : int { Decrypt = 0, Encrypt = 1 };

// One whole AES-256-CBC pass over `input`.
Result<std::vector<std::uint8_t>> run_cipher(Direction direction, const StorageKey& key,
                                             std::span<const std::uint8_t> input, Location where) {
    // OpenSSL takes lengths as int, and the output may be one block longer than the input, so the
    // limit leaves room for that block in written + last.
    if (input.size() > static_cast<std::size_t>(INT_MAX - BLOCK)) {
        return fail(CipherError("EVP_CipherUpdate"), where);
    }
    Context context(::EVP_CIPHER_CTX_new());
    if (!context) {
        return fail(CipherError("EVP_CIPHER_CTX_new"), where);
    }
    if (::EVP_CipherInit_ex(context.get(), ::EVP_aes_256_cbc(), nullptr, key.key.data(),
                            key.iv.data(), static_cast<int>(direction)) != 1) {
        return fail(CipherError("EVP_CipherInit_ex"), where);
    }
    // Padding adds 1 to 16 bytes when encrypting: 20 bytes become 32, and 32 become 48, which is
    // the most this buffer has to hold.
    std::vector<std::uint8_t> output(input.size() + BLOCK);
    int written = 0;
    if (::EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                           static_cast<int>(input.size())) != 1) {
        return fail(CipherError("EVP_CipherUpdate"), where);
    }
    int last = 0;
    // Writes the last block behind the bytes already produced. When decrypting, this step checks
    // the padding, so truncated data or a key from another machine can fail here, and the partial
    // output is then dropped.
    if (::EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
        return fail(CipherError(direction == Direction::Encrypt ? "EVP_EncryptFinal_ex"
                                                                : "EVP_DecryptFinal_ex"),
                    where);
    }
    // Cuts the buffer to the bytes really produced; after a decrypt this also leaves the padding
    // out.
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

Result<StorageKey> machine_storage_key(std::string_view constant,
                                       const MachineIdFiles& machine_id) {
    const std::string uuid = RZ_TRY(get_machine_uuid(machine_id));
    return derive_storage_key(uuid, constant);
}

}  // namespace

StorageKey derive_storage_key(std::string_view machine_uuid, std::string_view constant) {
    // The identifier comes first and the constant directly after it. Changing this order, or the
    // digest ranges below, would make existing stored data unreadable.
    std::string material(machine_uuid);
    material += constant;
    const Sha512Digest digest = get_sha512(material);
    StorageKey key;
    // The IV takes the digest from byte 0 and the key from byte 16, so the two do not overlap.
    std::copy_n(digest.begin(), key.iv.size(), key.iv.begin());
    std::copy_n(digest.begin() + 16, key.key.size(), key.key.begin());
    return key;
}

Result<std::vector<std::uint8_t>> encrypt_for_storage(std::span<const std::uint8_t> plaintext,
                                                      std::string_view constant,
                                                      const MachineIdFiles& machine_id,
                                                      Location where) {
    // The identifier is read again on each call, and a failure to get it returns before any cipher
    // work starts.
    const StorageKey key = RZ_TRY_AT(where, machine_storage_key(constant, machine_id));
    return run_cipher(Direction::Encrypt, key, plaintext, where);
}

Result<std::vector<std::uint8_t>> decrypt_from_storage(std::span<const std::uint8_t> ciphertext,
                                                       std::string_view constant,
                                                       const MachineIdFiles& machine_id,
                                                       Location where) {
    const StorageKey key = RZ_TRY_AT(where, machine_storage_key(constant, machine_id));
    return run_cipher(Direction::Decrypt, key, ciphertext, where);
}

}  // namespace razuvod::engine::crypt
