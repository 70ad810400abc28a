/*
 * Converts between UTF-8 bytes and scalar values. decode_at alone judges the bytes: validating,
 * decoding, counting and repairing each walk the text by adding the length it returns, so they
 * agree on where every character starts. That length is at least 1 even for ill-formed bytes,
 * which is what makes those loops end. Encoding takes a separate path, in which encode passes its
 * values one by one to append.
 */
#include "utf8/utf8.hpp"

namespace razuvod::utf8 {

Decoded decode_at(std::string_view text, std::size_t pos, IllFormed rule) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The sequence length and the range of the second byte follow from the lead byte (the
    // ranges rule out overlong forms, surrogates and values above U+10FFFF); every later byte
    // is 80..BF.
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // 80..C1 and F5..FF cannot start a sequence, so the byte is replaced alone under either
        // rule.
        return {REPLACEMENT_CHARACTER, 1, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The size test must come first, because byte(k) reads without a bounds check.
        if (pos + k >= text.size() || byte(k) < low || byte(k) > high) {
            // The bytes up to here are the maximal subpart; the one that does not fit starts
            // the next character.
            return {REPLACEMENT_CHARACTER, rule == IllFormed::MaximalSubpart ? k : 1, false};
        }
        // Each later byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
        value = (value << 6) | (byte(k) & 0x3F);
        // Only the second byte has a narrowed range, so the full one is restored for the rest.
        low = 0x80;
        high = 0xBF;
    }
    return {value, length, true};
}

bool is_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode_at(text, pos, IllFormed::MaximalSubpart);
        if (!decoded.well_formed) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

std::u32string decode(std::string_view text, IllFormed rule) {
    std::u32string chars;
    // A character covers at least one byte, so the byte count is an upper bound.
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode_at(text, pos, rule);
        chars.push_back(decoded.value);
        pos += decoded.length;
    }
    return chars;
}

std::size_t character_count(std::string_view text, IllFormed rule) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        pos += decode_at(text, pos, rule).length;
    }
    return count;
}

void append_repaired(std::string& out, std::string_view text, IllFormed rule) {
    // Well-formed runs are copied in one go.
    std::size_t run_start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode_at(text, pos, rule);
        if (!decoded.well_formed) {
            out.append(text.substr(run_start, pos - run_start));
            out.append(REPLACEMENT_BYTES);
            // The next run starts after the replaced bytes. For "a\x80z", "a" and U+FFFD are
            // appended at position 1, and "z" follows after the loop.
            run_start = pos + decoded.length;
        }
        pos += decoded.length;
    }
    out.append(text.substr(run_start));
}

std::string repaired(std::string_view text, IllFormed rule) {
    std::string out;
    // Only a first estimate: a single bad byte grows into the three bytes of U+FFFD.
    out.reserve(text.size());
    append_repaired(out, text, rule);
    return out;
}

// The limits follow from the payload: 7 bits fit one byte, 11 fit two, 16 fit three.
void append(std::string& out, char32_t c) {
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

std::string encode(std::u32string_view chars) {
    std::string out;
    // Three bytes hold any value below U+10000; text with many larger ones may still reallocate.
    out.reserve(chars.size() * 3);
    for (const char32_t c : chars) {
        append(out, c);
    }
    return out;
}

}  // namespace razuvod::utf8
