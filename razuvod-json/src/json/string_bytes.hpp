#pragma once

// The bytes inside a JSON string that stand for themselves, as both the text reader
// (json/text_cursor.hpp) and the check of the writer's form (json/written_form.hpp) scan them.

#include <array>
#include <cstddef>
#include <cstdint>

namespace razuvod::json::detail {

// What a byte inside a string is to the string's reader.
enum class ByteClass : std::uint8_t {
    // ASCII other than a quote, a backslash and the control characters: the byte itself.
    Plain,
    // The lead byte of a three-byte character from U+1000 on that is neither overlong nor a
    // surrogate (E1 to EC, EE, EF): most of the text past ASCII.
    CommonLead,
    // A quote, a backslash, a control character or any other byte past ASCII.
    Special,
};

constexpr std::array<ByteClass, 256> BYTE_CLASSES = [] {
    std::array<ByteClass, 256> classes{};
    for (std::size_t c = 0; c < classes.size(); ++c) {
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            classes[c] = ByteClass::Plain;
        } else if (c >= 0xE1 && c <= 0xEF && c != 0xED) {
            classes[c] = ByteClass::CommonLead;
        } else {
            classes[c] = ByteClass::Special;
        }
    }
    return classes;
}();

inline ByteClass class_of(char c) {
    return BYTE_CLASSES[static_cast<unsigned char>(c)];
}

inline bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Past the bytes from `at` that stand for themselves inside a string: plain ASCII and
// common three-byte characters, both well-formed wherever they stand.
inline const char* skip_plain(const char* at, const char* end) {
    while (at < end) {
        const ByteClass byte = class_of(*at);
        if (byte == ByteClass::Plain) {
            ++at;
        } else if (byte == ByteClass::CommonLead && end - at > 2 && is_continuation(at[1]) &&
                   is_continuation(at[2])) {
            at += 3;
        } else {
            break;
        }
    }
    return at;
}

}  // namespace razuvod::json::detail
