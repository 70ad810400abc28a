/*
 * Reads UTF-8 that may be malformed, with one strict validator, scan, beneath the decoding
 * functions. decode_at moves one byte past a fault, and code_points and trim walk the text through
 * it, while decode_lossy steps by scan's own length. For the same bad input the two ways can
 * therefore yield different numbers of U+FFFD.
 */
#include "transcribe/ort/misc/utf8.hpp"

#include "util/text_cleaning/character_sets.hpp"
#include "util/text_cleaning/utf8.hpp"

namespace razuvod::engine::utf8 {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The length of a well-formed sequence at `pos`, or the length of its maximal invalid prefix
// negated (at least 1 byte).
struct Scan {
    bool valid;
    std::size_t length;
    char32_t code_point;
};

// Needs pos < bytes.size(), because the lead byte is read without a bounds check.
Scan scan(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return {true, 1, lead};
    }
    std::size_t length = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        // The lead fixes the second byte's range: after E0 a value below A0 would be an overlong
        // form, and after ED a value above 9F would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        // After F0 a value below 90 would be overlong; after F4 a value above 8F would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {false, 1, REPLACEMENT};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= bytes.size()) {
            return {false, i, REPLACEMENT};
        }
        const unsigned char next = byte(pos + i);
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (next < min || next > max) {
            // The offending byte is not counted, so it is scanned again as a lead: E2 82 41 gives
            // an invalid length of 2, then a valid 'A'.
            return {false, i, REPLACEMENT};
        }
        c = (c << 6) | (next & 0x3F);
    }
    return {true, length, c};
}

}  // namespace

std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
    const Scan s = scan(text, pos);
    return s.valid ? std::pair{s.code_point, s.length} : std::pair{REPLACEMENT, std::size_t{1}};
}

bool is_white_space(char32_t c) {
    return engine::is_white_space(c);
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, length] = decode_at(text, pos);
        out.push_back(c);
        pos += length;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    append_utf8(out, c);
}

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Scan s = scan(bytes, pos);
        if (s.valid) {
            out.append(bytes.substr(pos, s.length));
        } else {
            append(out, REPLACEMENT);
        }
        pos += s.length;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [c, length] = decode_at(text, pos);
        if (!is_white_space(c)) {
            if (!seen) {
                begin = pos;
                seen = true;
            }
            // Moves past each non-white character, so inner white space is kept and only the
            // trailing run is dropped.
            end = pos + length;
        }
        pos += length;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace razuvod::engine::utf8
