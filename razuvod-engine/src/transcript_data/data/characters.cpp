#include "transcript_data/data/characters.hpp"

#include <unicode/uchar.h>

#include <utility>

#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

// The character at `pos` and how many bytes it covers.
std::pair<char32_t, std::size_t> char_at(std::string_view text, std::size_t pos) {
    const utf8::Decoded decoded = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
    return {decoded.value, decoded.length};
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

DecodedText decode_utf8(std::string_view text) {
    DecodedText decoded;
    decoded.chars.reserve(text.size());
    decoded.offsets.reserve(text.size() + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto [c, length] = char_at(text, pos);
        decoded.chars.push_back(c);
        decoded.offsets.push_back(pos);
        pos += length;
    }
    decoded.offsets.push_back(text.size());
    return decoded;
}

std::optional<char32_t> first_char(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return char_at(text, 0).first;
}

std::optional<char32_t> last_char(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A character is at most four bytes: step back over continuation bytes to its lead.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation_byte(text[start])) {
        --start;
    }
    const auto [c, length] = char_at(text, start);
    // A sequence that does not reach the end left the last bytes ill-formed.
    return start + length == text.size() ? c : utf8::REPLACEMENT_CHARACTER;
}

bool is_alphanumeric(char32_t c) {
    const auto code_point = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC) != 0) {
        return true;
    }
    const auto category = u_charType(code_point);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

}  // namespace razuvod::engine
