#pragma once

#include <string>
#include <string_view>

namespace razuvod::engine {

// UTF-8 text <-> Unicode scalar values. The text cleaners work on scalar values, so every
// length and limit counts characters, never bytes.

// Decodes UTF-8. Each ill-formed sequence (a stray continuation byte, a truncated or overlong
// sequence, an encoded surrogate or a value above U+10FFFF) becomes one U+FFFD per maximal
// subpart, as the Unicode standard recommends, so the result is always a sequence of scalar
// values.
std::u32string decode_utf8(std::string_view text);

// Encodes scalar values as UTF-8.
std::string encode_utf8(std::u32string_view chars);

// Appends one scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace razuvod::engine
