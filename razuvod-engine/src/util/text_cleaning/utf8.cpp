/*
 * Converts text between UTF-8 bytes and 32-bit characters. Decoding walks the bytes once, reads
 * from each lead byte how long the sequence is and which second bytes may follow, and writes a
 * replacement character for an ill-formed piece instead of failing. Encoding picks the number of
 * bytes from the size of the value and does not check it, so it relies on being given scalar
 * values, which is what decoding yields.
 */
#include "util/text_cleaning/utf8.hpp"

#include <cstdint>

namespace razuvod::engine {
namespace {

constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Enough for the whole result: each turn of the loop uses up at least one byte and writes one
    // character.
    out.reserve(text.size());
    // Read as unsigned, because where char is signed, bytes from 0x80 up would be negative and the
    // range checks would go wrong.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // Sequence length and the allowed range of the second byte (which rules out overlong
        // forms, surrogates and values above U+10FFFF), per the well-formed byte sequence table.
        std::size_t length = 0;
        std::uint8_t second_min = 0x80;
        std::uint8_t second_max = 0xBF;
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            if (lead == 0xE0) {
                // A smaller second byte would give at most 0x7FF, which fits in two bytes.
                second_min = 0xA0;
            } else if (lead == 0xED) {
                // ED A0 80 would decode to 0xD000 | 0x800 = 0xD800, the first surrogate.
                second_max = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            if (lead == 0xF0) {
                second_min = 0x90;
            } else if (lead == 0xF4) {
                second_max = 0x8F;
            }
        } else {
            // Reached by 0x80 to 0xC1 and 0xF5 to 0xFF, none of which can start a well-formed
            // sequence. One byte is skipped, so the next is examined afresh.
            out.push_back(REPLACEMENT_CHARACTER);
            ++i;
            continue;
        }
        std::size_t consumed = 1;
        bool well_formed = true;
        // `consumed` starts at 1 for the lead byte, and each further byte adds six bits: E3 81 82
        // goes 0x3, 0xC1, 0x3042 (あ).
        for (; consumed < length; ++consumed) {
            if (i + consumed >= size) {
                well_formed = false;
                break;
            }
            const std::uint8_t byte = bytes[i + consumed];
            const bool in_range =
                consumed == 1 ? (byte >= second_min && byte <= second_max) : is_continuation(byte);
            if (!in_range) {
                well_formed = false;
                break;
            }
            value = (value << 6) | (byte & 0x3F);
        }
        // An ill-formed sequence is replaced as a whole up to the first byte that does not
        // fit; that byte starts the next sequence.
        out.push_back(well_formed ? value : REPLACEMENT_CHARACTER);
        // On failure `consumed` excludes the byte that did not fit: E3 81 41 moves on by 2 and
        // leaves 41 to be decoded as "A".
        i += consumed;
    }
    return out;
}

// The lead byte carries the top bits and each later byte six more: 0x3042 gives 0xE0 | 3, 0x80 | 1
// and 0x80 | 2, that is E3 81 82.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view chars) {
    std::string out;
    // Three bytes hold any character up to U+FFFF; text with many higher ones, at four bytes each,
    // may make the string grow.
    out.reserve(chars.size() * 3);
    for (const char32_t c : chars) {
        append_utf8(out, c);
    }
    return out;
}

}  // namespace razuvod::engine
