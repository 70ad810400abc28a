/*
 * Checks the SHA-512 digest, the storage key derived from it, the AES-256-CBC storage cipher and
 * the lookup of the machine identifier. The identifier is read from files in a temporary
 * directory, joined with a constant and digested into key and IV, which both encryption and
 * decryption derive anew. Fixed inputs make the results comparable with known answers, whatever
 * machine runs the tests.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "crypt/machine_id/machine_id.hpp"
#include "crypt/sha512.hpp"
#include "crypt/storage_cipher.hpp"
#include "error/engine_error.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine::crypt {
namespace {

using test_support::ok;
using test_support::TempDir;

// The known answers below were made once with the openssl tool, e.g.
//   printf '%s' "${UUID}Rzv7kQ2" | openssl dgst -sha512
//   printf '%s' "sk-test-キー" | openssl enc -aes-256-cbc -K "$KEY" -iv "$IV"
constexpr std::string_view UUID = "0123456789abcdef0123456789abcdef";
// Appended to the identifier before digesting. The expected hex values depend on both strings, so
// changing either means computing them again.
constexpr std::string_view CONSTANT = "Rzv7kQ2";

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

// Returns a view without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

MachineIdFiles write_machine_id(const TempDir& dir, std::string_view content) {
    const auto file = dir.path() / "machine-id";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before anything reads it.
    std::ofstream(file) << content;
    return {{file}};
}

TEST(Sha512, DigestsTextAsItsBytes) {
    EXPECT_EQ(hex(get_sha512(std::string(UUID) + std::string(CONSTANT))),
              "9f47798aecd3267f34a06b6e21255e449fa908fb2a9e671bde5ad869bd18809e"
              "1da6a55c2d202d70dc1f6c5d93f9bc636b8e850ea02fe076fcf47cd4134c901a");
}

// Bytes 0 to 15 of the digest are the IV and bytes 16 to 47 the key; the last 16 of the 64 go
// unused.
TEST(StorageKey, IsTheDigestsFirstFortyEightBytes) {
    const StorageKey key = derive_storage_key(UUID, CONSTANT);
    EXPECT_EQ(hex(key.iv), "9f47798aecd3267f34a06b6e21255e44");
    EXPECT_EQ(hex(key.key), "9fa908fb2a9e671bde5ad869bd18809e1da6a55c2d202d70dc1f6c5d93f9bc63");
}

TEST(StorageCipher, MatchesOpensslAndRoundTrips) {
    TempDir dir;
    // The line break must not reach the digest, since the known ciphertexts were made from the
    // bare identifier.
    const MachineIdFiles machine = write_machine_id(dir, std::string(UUID) + "\n");
    struct Case {
        std::string plaintext;
        std::string ciphertext;  // hex, or empty when only the round trip is checked
    };
    const std::vector<Case> cases = {
        {"sk-test-キー", "0086cdb02cf5c37336f36178bec03bca"},
        {"", "86b0fd18079632d8f65b709c03b99a33"},
        {std::string(1000, 'k') + "末尾", ""},
    };
    for (const auto& c : cases) {
        const auto sealed = ok(encrypt_for_storage(bytes_of(c.plaintext), CONSTANT, machine));
        // Padding adds 1 to 16 bytes, so even empty text gives one block. The long case has 1000 +
        // 6 bytes, as each of its two last characters takes three in UTF-8, and becomes 16 * 63 =
        // 1008.
        EXPECT_EQ(sealed.size(), 16 * (c.plaintext.size() / 16 + 1));
        if (!c.ciphertext.empty()) {
            EXPECT_EQ(hex(sealed), c.ciphertext);
        }
        const auto opened = ok(decrypt_from_storage(sealed, CONSTANT, machine));
        EXPECT_EQ(std::string(opened.begin(), opened.end()), c.plaintext);
    }
}

TEST(StorageCipher, RefusesWhatItCannotHaveWritten) {
    TempDir dir;
    const MachineIdFiles machine = write_machine_id(dir, UUID);
    const auto sealed = ok(encrypt_for_storage(bytes_of("sk-secret"), "Other77", machine));
    // Another constant gives another key: the padding check fails.
    EXPECT_FALSE(decrypt_from_storage(sealed, CONSTANT, machine));
    // Not a whole number of blocks.
    EXPECT_FALSE(decrypt_from_storage(bytes_of("short"), CONSTANT, machine));
}

TEST(MachineId, TakesTheFirstLineOfTheFirstUsableFile) {
    TempDir dir;
    std::ofstream(dir.path() / "empty") << "";
    std::ofstream(dir.path() / "id") << "abc123\r\nsecond line\n";
    // The order matters: a missing file and an empty one are passed over, and the third supplies
    // its first line without the carriage return.
    const MachineIdFiles files{{dir.path() / "missing", dir.path() / "empty", dir.path() / "id"}};
    EXPECT_EQ(ok(get_machine_uuid(files)), "abc123");
}

TEST(MachineId, NoneUsableIsFailedToGetMachineUuid) {
    TempDir dir;
    // An empty first line makes the file unusable, even though text follows it.
    std::ofstream(dir.path() / "empty") << "\nlater\n";
    const MachineIdFiles files{{dir.path() / "missing", dir.path() / "empty"}};
    const auto uuid = get_machine_uuid(files);
    ASSERT_FALSE(uuid);
    const auto* error = downcast<EngineError>(uuid.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), EngineError::Kind::FailedToGetMachineUUID);
    // The cipher reads the identifier itself and fails the same way.
    const auto sealed = encrypt_for_storage(bytes_of("k"), CONSTANT, files);
    ASSERT_FALSE(sealed);
    EXPECT_NE(downcast<EngineError>(sealed.error().error()), nullptr);
}

}  // namespace
}  // namespace razuvod::engine::crypt
