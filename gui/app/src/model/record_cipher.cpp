/*
 * Encrypts and decrypts short texts held entirely in memory, with one key and vector that are put
 * together from masked halves on first use. Both directions share run_cipher, which takes a fresh
 * OpenSSL context through initialise, update and finish in that order and turns a failure of any
 * step into an error naming the call. The key is a parameter, so the cipher itself does not depend
 * on the built-in pair.
 */
#include "model/record_cipher.hpp"

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <span>

#include "error_stack/intake.hpp"
#include "model/openssl_error.hpp"

namespace razuvod::app::model {
namespace {

// Each value is the byte-wise XOR of its two halves, so neither the key nor the vector appears
// in the program's bytes.
constexpr std::array<std::uint8_t, 32> KEY_A = {
    0x5e, 0x91, 0x0c, 0xd7, 0x38, 0xa2, 0x6b, 0xf4, 0x13, 0x8e, 0xc9, 0x47, 0x2a, 0xb5, 0x70, 0x1d,
    0xe6, 0x59, 0x84, 0x3f, 0xca, 0x05, 0x9b, 0x62, 0xd1, 0x2c, 0x77, 0xa8, 0x4e, 0xf3, 0x16, 0xbd};
// Pairs with KEY_A index by index. Changing a byte in either half changes the key, and records
// already on disk no longer decrypt.
constexpr std::array<std::uint8_t, 32> KEY_B = {
    0xa3, 0x27, 0xe8, 0x4c, 0x91, 0x5f, 0x0a, 0xd6, 0x7b, 0x34, 0xef, 0x82, 0x19, 0x6d, 0xc4, 0xb0,
    0x3e, 0x85, 0x52, 0xfb, 0x07, 0xc8, 0x6e, 0x99, 0x24, 0xd3, 0xba, 0x41, 0x8f, 0x16, 0xe5, 0x7c};
constexpr std::array<std::uint8_t, 16> IV_A = {0x2f, 0xd8, 0x63, 0xb1, 0x9c, 0x47, 0xe0, 0x15,
                                               0x7a, 0xc3, 0x08, 0x9e, 0x54, 0xbb, 0x26, 0xf1};
// Pairs with IV_A. In CBC a different vector garbles only the first 16 bytes of the decrypted
// text, so with longer records the padding would still check out and the damage would show up
// later, in parsing.
constexpr std::array<std::uint8_t, 16> IV_B = {0xc6, 0x1b, 0xa4, 0x5d, 0x32, 0xe9, 0x8f, 0x70,
                                               0xd5, 0x0e, 0x63, 0xba, 0x97, 0x28, 0x4c, 0x81};

template <std::size_t N>
std::array<std::uint8_t, N> unmask(const std::array<std::uint8_t, N>& a,
                                   const std::array<std::uint8_t, N>& b) {
    std::array<std::uint8_t, N> value{};
    // Read through volatile so the compiler cannot fold the halves into the plain value.
    const volatile std::uint8_t* second = b.data();
    for (std::size_t i = 0; i < N; ++i) {
        value[i] = static_cast<std::uint8_t>(a[i] ^ second[i]);
    }
    return value;
}

// Lets unique_ptr free the context on every return of run_cipher, the error returns included.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { ::EVP_CIPHER_CTX_free(context); }
};

enum class Direction { Encrypt, Decrypt };

Result<std::string> run_cipher(Direction direction, std::string_view input, const RecordKey& key,
                               Location where) {
    const std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(::EVP_CIPHER_CTX_new());
    if (!context) {
        return std::unexpected(to_error_stack(OpenSslError("EVP_CIPHER_CTX_new"), where));
    }
    const int encrypt = direction == Direction::Encrypt ? 1 : 0;
    if (::EVP_CipherInit_ex(context.get(), ::EVP_aes_256_cbc(), nullptr, key.key.data(),
                            key.iv.data(), encrypt) != 1) {
        return std::unexpected(to_error_stack(OpenSslError("EVP_CipherInit_ex"), where));
    }
    // Padding makes the ciphertext longer than the input, by 1 to 16 bytes: 20 bytes become 32,
    // and 32 become 48. The extra block length leaves room for that; the surplus is cut off at the
    // end.
    std::string output(input.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (::EVP_CipherUpdate(context.get(), out, &written,
                           reinterpret_cast<const unsigned char*>(input.data()),
                           static_cast<int>(input.size())) != 1) {
        return std::unexpected(to_error_stack(OpenSslError("EVP_CipherUpdate"), where));
    }
    int last = 0;
    // The last block comes out only here, so it goes right behind what the update wrote.
    // Encrypting 20 bytes, the update writes 16 and this call 16 more. When decrypting, this is
    // also where the padding is checked; input that is empty or not a multiple of 16 bytes fails
    // here.
    if (::EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
        return std::unexpected(to_error_stack(OpenSslError("EVP_CipherFinal_ex"), where));
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}

}  // namespace

const RecordKey& record_key() {
    // A function-local static is initialised once, even when several threads arrive together, and
    // later calls return the same object.
    static const RecordKey key{unmask(KEY_A, KEY_B), unmask(IV_A, IV_B)};
    return key;
}

Result<std::string> encrypt_record(std::string_view plain, const RecordKey& key, Location where) {
    return run_cipher(Direction::Encrypt, plain, key, where);
}

Result<std::string> decrypt_record(std::string_view cipher, const RecordKey& key, Location where) {
    return run_cipher(Direction::Decrypt, cipher, key, where);
}

}  // namespace razuvod::app::model
