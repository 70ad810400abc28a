/*
 * Ties an index file to the table state it was built from by a keyed checksum. A writer fills in
 * the generation, row count and length, calls index_mac and stores the result in the record; a
 * reader parses the record and passes it with the file's bytes to index_matches_sidecar, which
 * recomputes the checksum. The JSON and debug functions share one field list, SIDECAR_FORM.
 */
#include "rag/store/index_sidecar.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>

#include "json/record_form.hpp"

namespace razuvod::rag {
namespace {

constexpr auto SIDECAR_FORM = json::record_form<IndexSidecar>(
    {.name = "IndexSidecar"}, json::field("write_gen", &IndexSidecar::write_gen),
    json::field("rows", &IndexSidecar::rows), json::field("bytes", &IndexSidecar::bytes),
    json::field("mac", &IndexSidecar::mac));

// Shifting rather than copying memory gives the same bytes on any machine: 5000 is 0x1388 and
// becomes 88 13 followed by six zero bytes.
void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

}  // namespace

void write_json(json::Writer& writer, const IndexSidecar& sidecar) {
    json::write_record<SIDECAR_FORM>(writer, sidecar);
}

json::ReadResult<IndexSidecar> read_json(const json::Tree& value, json::As<IndexSidecar>) {
    return json::read_record<SIDECAR_FORM>(value);
}

void write_debug(std::string& out, const IndexSidecar& sidecar) {
    json::write_record_debug<SIDECAR_FORM>(out, sidecar);
}

// The mac field of the record is not read, so it may still be empty when the checksum is first
// made. The three numbers fill a fixed 24-byte header, which leaves no doubt where one ends and
// the index bytes begin.
std::string index_mac(std::span<const std::uint8_t> key, const IndexSidecar& sidecar,
                      std::string_view index_bytes) {
    std::string header;
    append_le64(header, static_cast<std::uint64_t>(sidecar.write_gen));
    append_le64(header, static_cast<std::uint64_t>(sidecar.rows));
    append_le64(header, sidecar.bytes);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    std::size_t length = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
    char digest_name[] = "SHA256";
    // A length of 0 lets OpenSSL measure the digest name itself, and the end entry marks where the
    // list stops. The name must stay alive until the init call has read it.
    const std::array<OSSL_PARAM, 2> params = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    // The chain stops at the first step that fails, and the context and algorithm are freed below
    // either way.
    const bool done =
        context != nullptr && EVP_MAC_init(context, key.data(), key.size(), params.data()) == 1 &&
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(header.data()),
                       header.size()) == 1 &&
        EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(index_bytes.data()),
                       index_bytes.size()) == 1 &&
        EVP_MAC_final(context, digest.data(), &length, digest.size()) == 1;
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac);
    if (!done) {
        // An empty checksum matches no sidecar, so the index is not used.
        return {};
    }

    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: the byte 0x9f becomes "9f". The 32 bytes of SHA-256 give 64 characters.
        hex.push_back(HEX[digest[i] >> 4]);
        hex.push_back(HEX[digest[i] & 0xf]);
    }
    return hex;
}

bool index_matches_sidecar(std::span<const std::uint8_t> key, const IndexSidecar& sidecar,
                           std::string_view index_bytes) {
    // The cheap length test spares hashing a file that was cut short or replaced by one of another
    // size.
    if (index_bytes.size() != sidecar.bytes) {
        return false;
    }
    const std::string expected = index_mac(key, sidecar, index_bytes);
    // The emptiness test keeps a failed computation from matching a record with an empty mac. The
    // sizes must agree before the comparison, which reads expected.size() bytes from both strings.
    return !expected.empty() && sidecar.mac.size() == expected.size() &&
           CRYPTO_memcmp(sidecar.mac.data(), expected.data(), expected.size()) == 0;
}

}  // namespace razuvod::rag
