/*
 * Checks and repairs UTF-8 one step at a time. A single function classifies the bytes at a
 * position, and both loops advance by the length it returns, which is at least one, so they end.
 * Validation stops at the first ill-formed step, while repair replaces it and goes on.
 */
#include "json/utf8.hpp"

namespace razuvod::json {

Utf8Step utf8_step(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        return {1, true};
    }
    // Well-formed sequences as the Unicode standard lists them: the second byte's range
    // depends on the lead byte (which rules out overlong forms, surrogates and values above
    // U+10FFFF); every later byte is 80..BF.
    std::size_t continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead == 0xE0) {
        continuation = 2;
        low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        continuation = 2;
    } else if (lead == 0xED) {
        continuation = 2;
        high = 0x9F;
    } else if (lead == 0xF0) {
        continuation = 3;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuation = 3;
    } else if (lead == 0xF4) {
        continuation = 3;
        high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5..FF cannot start a character, so it is a broken
        // sequence of one byte.
        return {1, false};
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
        if (pos + k >= text.size()) {
            return {k, false};
        }
        const auto byte = static_cast<unsigned char>(text[pos + k]);
        if (byte < low || byte > high) {
            // The length leaves out the offending byte, which may start a character itself: E2 82
            // 41 gives an ill-formed step of 2, and 41 is then read as "A".
            return {k, false};
        }
        // The narrowed range holds for the second byte only.
        low = 0x80;
        high = 0xBF;
    }
    return {continuation + 1, true};
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = utf8_step(text, pos);
        if (!step.valid) {
            return false;
        }
        pos += step.length;
    }
    return true;
}

void append_repaired_utf8(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    std::size_t run_start = 0;
    while (pos < text.size()) {
        const Utf8Step step = utf8_step(text, pos);
        if (step.valid) {
            pos += step.length;
            continue;
        }
        // Bytes from run_start to pos are well formed and not yet copied; the run is empty when
        // two broken sequences touch.
        out.append(text.substr(run_start, pos - run_start));
        out.append(REPLACEMENT_CHARACTER);
        pos += step.length;
        run_start = pos;
    }
    out.append(text.substr(run_start));
}

std::string repaired_utf8(std::string_view text) {
    std::string out;
    // Enough for well-formed text; a one-byte break grows to three bytes.
    out.reserve(text.size());
    append_repaired_utf8(out, text);
    return out;
}

}  // namespace razuvod::json
