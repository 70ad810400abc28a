#pragma once

#include <string_view>

namespace razuvod::utf8 {

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
    if (c <= 0x20) {
        return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    }
    if (c < 0x85) {
        return false;
    }
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without the White_Space characters at either end. Ill-formed bytes are not white
// space, so they stay.
std::string_view trim_white_space(std::string_view text);
std::u32string_view trim_white_space(std::u32string_view text);

// The text without the White_Space characters at its start.
std::string_view trim_leading_white_space(std::string_view text);

// The text without the White_Space characters at its end.
std::string_view trim_trailing_white_space(std::string_view text);

// Whether the text is empty or White_Space characters only.
bool is_blank(std::string_view text);

}  // namespace razuvod::utf8
