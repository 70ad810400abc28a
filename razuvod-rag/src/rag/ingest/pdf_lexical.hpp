#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::rag {

// The character classes of PDF's and PostScript's syntax: white space ends a token, a
// delimiter starts one of its own.
constexpr bool is_pdf_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

constexpr bool is_pdf_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// The value of a hexadecimal digit, or -1 for any other character.
constexpr int pdf_hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the hexadecimal string whose '<' stands at `open` into `bytes` (replacing what it held):
// other characters inside are passed over, and an odd last digit counts as followed by 0.
// Answers the position after its '>', or the end of `data` when the string is not closed.
inline std::size_t read_pdf_hex_string(std::string_view data, std::size_t open,
                                       std::string& bytes) {
    bytes.clear();
    std::size_t pos = open + 1;
    int high = -1;
    while (pos < data.size() && data[pos] != '>') {
        const int digit = pdf_hex_digit(data[pos++]);
        if (digit < 0) {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) {
        bytes += static_cast<char>(high * 16);
    }
    return pos < data.size() ? pos + 1 : pos;
}

}  // namespace razuvod::rag
