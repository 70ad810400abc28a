#pragma once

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

}  // namespace razuvod::rag
