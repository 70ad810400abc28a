#include "crypt/sha512.hpp"

#include <openssl/sha.h>

#include "runtime/panic.hpp"

namespace razuvod::engine::crypt {

Sha512Digest get_sha512(std::span<const std::uint8_t> bytes) {
    Sha512Digest digest{};
    // SHA512() fails only when OpenSSL cannot set up its digest, which leaves nothing to hash with.
    if (::SHA512(bytes.data(), bytes.size(), digest.data()) == nullptr) {
        rt::fatal("OpenSSL could not compute a SHA-512 digest");
    }
    return digest;
}

Sha512Digest get_sha512(std::string_view bytes) {
    return get_sha512(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace razuvod::engine::crypt
