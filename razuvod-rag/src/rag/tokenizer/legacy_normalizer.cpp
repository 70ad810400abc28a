/*
 * Cleans text in two steps: a walk over the UTF-8 input that drops characters or turns them into
 * spaces one code point at a time, then NFKC over what is left. The predicates each classify a
 * single code point and share no state. Removal has to come before NFKC, since it can bring
 * characters together that then compose: "e", U+200B, U+0301 loses the U+200B and becomes U+00E9.
 */
#include "rag/tokenizer/legacy_normalizer.hpp"

#include <array>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

// The format characters (Cf) removed, as closed ranges.
constexpr std::array<std::pair<char32_t, char32_t>, 17> FORMAT_CHARACTERS = {{
    {0x00AD, 0x00AD},
    {0x0600, 0x0605},
    {0x061C, 0x061C},
    {0x06DD, 0x06DD},
    {0x070F, 0x070F},
    {0x180E, 0x180E},
    {0x200B, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x2064},
    {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD},
    {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_format(char32_t c) {
    for (const auto& [first, last] : FORMAT_CHARACTERS) {
        if (c >= first && c <= last) {
            return true;
        }
    }
    return false;
}

// The upper two ranges stop at FFFD because the last two code points of each plane are
// noncharacters, not private use.
bool is_private_use(char32_t c) {
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
           (c >= 0x100000 && c <= 0x10FFFD);
}

// The three exemptions must come first, as is_control also matches 0x09, 0x0A and 0x0D.
bool is_removed(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r') {
        return false;
    }
    return c == 0 || c == utf8::REPLACEMENT_CHARACTER || is_control(c) || is_format(c) ||
           is_private_use(c);
}

bool is_white_space(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\r' || c == U' ' || c == 0x00A0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// NFKC through ICU; without ICU's normalisation data (it ships with the library) the text stays
// as it is.
std::string nfkc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // Text already in NFKC is returned without building a second string.
    if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
        return text;
    }
    // ICU calls do nothing when handed a failing status, so a failure of the check above must be
    // cleared first.
    status = U_ZERO_ERROR;
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? out : text;
}

}  // namespace

std::string LegacyNormalizer::normalize(std::string_view text) const {
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // An ill-formed sequence is given the value U+FFFD, which is_removed drops, so "a", 0xFF,
        // "b" gives "ab".
        const utf8::Decoded decoded = utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart);
        const char32_t c = decoded.well_formed ? decoded.value : utf8::REPLACEMENT_CHARACTER;
        if (is_white_space(c)) {
            cleaned += ' ';
        } else if (!is_removed(c)) {
            // Copies the original bytes, so a kept character needs no encoding again.
            cleaned.append(text.substr(at, decoded.length));
        }
        at += decoded.length;
    }
    return nfkc(cleaned);
}

}  // namespace razuvod::rag
