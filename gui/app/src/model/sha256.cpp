/*
 * Computes a file's SHA-256 digest by streaming it through an OpenSSL context, so memory use stays
 * at one buffer however large the file is. Descriptor and context are owned by local objects and
 * released on every return. System call failures are reported as I/O errors, digest failures as
 * OpenSSL errors.
 */
#include "model/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <memory>
#include <span>
#include <vector>

#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "model/openssl_error.hpp"

namespace razuvod::app::model {
namespace {

// Large reads keep the system calls few; the digest does not depend on the read size.
constexpr std::size_t READ_SIZE = 1024 * 1024;

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { ::EVP_MD_CTX_free(context); }
};

// Writes the high half of each byte first and always two digits, so 0x0A gives "0a" and a 32-byte
// digest gives 64 characters.
std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

}  // namespace

Result<std::string> get_sha256_hash(const std::filesystem::path& path, Location where) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(::EVP_MD_CTX_new());
    if (!context || ::EVP_DigestInit_ex(context.get(), ::EVP_sha256(), nullptr) != 1) {
        return std::unexpected(to_error_stack(OpenSslError("EVP_DigestInit_ex"), where));
    }
    // Held on the heap, since a buffer of this size is a lot to ask of a thread's stack.
    std::vector<unsigned char> buffer(READ_SIZE);
    while (true) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
        // End of file. An empty file arrives here without any update and yields the digest of
        // empty input.
        if (count == 0) {
            break;
        }
        if (::EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count)) !=
            1) {
            return std::unexpected(to_error_stack(OpenSslError("EVP_DigestUpdate"), where));
        }
    }
    // Sized for the longest digest OpenSSL supports; `length` receives the bytes really written,
    // 32 for SHA-256, and only those are converted.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (::EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
        return std::unexpected(to_error_stack(OpenSslError("EVP_DigestFinal_ex"), where));
    }
    return hex(std::span(digest.data(), length));
}

}  // namespace razuvod::app::model
