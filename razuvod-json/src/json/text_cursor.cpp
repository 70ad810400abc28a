#include "json/text_cursor.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "utf8/utf8.hpp"

namespace razuvod::json {
namespace {

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of four hex digits at the start of `text`, or -1.
int hex4(std::string_view text) {
    if (text.size() < 4) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        int digit = 0;
        if (is_digit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// Whether the `size` bytes at `a` and `b` are the same, compared a word at a time: the keys and
// literals compared are a few bytes long, shorter than a call to memcmp costs.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t size) {
    for (; size >= 8; a += 8, b += 8, size -= 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            return false;
        }
    }
    if (size >= 4) {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        if (x != y) {
            return false;
        }
        a += 4;
        b += 4;
        size -= 4;
    }
    for (; size > 0; ++a, ++b, --size) {
        if (*a != *b) {
            return false;
        }
    }
    return true;
}

// Whether the text at `at` begins with `expected`.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view expected) {
    return text.size() - at >= expected.size() &&
           same_bytes(text.data() + at, expected.data(), expected.size());
}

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

ByteClass class_of(char c) {
    return BYTE_CLASSES[static_cast<unsigned char>(c)];
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Past the bytes from `at` that stand for themselves inside a string: plain ASCII and
// common three-byte characters, both well-formed wherever they stand.
const char* skip_plain(const char* at, const char* end) {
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

}  // namespace

bool TextCursor::take_literal(std::string_view literal) {
    skip_white_space();
    if (!starts_with_at(text_, at_, literal)) {
        return false;
    }
    at_ += literal.size();
    return true;
}

bool TextCursor::enter(char bracket) {
    if (depth_ >= max_depth_ || !take(bracket)) {
        return false;
    }
    ++depth_;
    return true;
}

bool TextCursor::string(std::string& out) {
    out.clear();
    return take('"') && string_content(out);
}

bool TextCursor::key(std::string_view& out) {
    if (!take('"')) {
        return false;
    }
    // A key without escapes is a view of the text itself.
    const char* const start = text_.data() + at_;
    const char* const stop = skip_plain(start, text_.data() + text_.size());
    if (stop < text_.data() + text_.size() && *stop == '"') {
        out = std::string_view(start, static_cast<std::size_t>(stop - start));
        at_ += out.size() + 1;
    } else {
        if (!string_content(key_buffer_)) {
            return false;
        }
        out = key_buffer_;
    }
    return take(':');
}

bool TextCursor::string_content(std::string& out) {
    out.clear();
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* at = begin + at_;
    const char* run = at;
    while (true) {
        at = skip_plain(at, end);
        if (at == end) {
            return false;
        }
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            out.append(run, static_cast<std::size_t>(at - run));
            at_ = static_cast<std::size_t>(at + 1 - begin);
            return true;
        }
        if (c == '\\') {
            out.append(run, static_cast<std::size_t>(at - run));
            at_ = static_cast<std::size_t>(at + 1 - begin);
            if (!escape(out)) {
                return false;
            }
            at = begin + at_;
            run = at;
        } else if (c < 0x20) {
            return false;
        } else {
            const utf8::Decoded decoded = utf8::decode_at(
                text_, static_cast<std::size_t>(at - begin), utf8::IllFormed::MaximalSubpart);
            if (!decoded.well_formed) {
                return false;
            }
            at += decoded.length;
        }
    }
}

bool TextCursor::escape(std::string& out) {
    if (at_ >= text_.size()) {
        return false;
    }
    const char c = text_[at_++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    const int unit = hex4(text_.substr(at_));
    if (unit < 0) {
        return false;
    }
    at_ += 4;
    char32_t code_point = static_cast<char32_t>(unit);
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate stands only before its low surrogate.
        if (text_.substr(at_, 2) != "\\u") {
            return false;
        }
        const int low = hex4(text_.substr(at_ + 2));
        if (low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        at_ += 6;
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                     (static_cast<char32_t>(low) - 0xDC00);
    }
    utf8::append(out, code_point);
    return true;
}

bool TextCursor::number_token(std::string_view& out, bool& whole) {
    skip_white_space();
    const char* const start = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    const char* at = start;
    auto digits = [&] {
        const char* const first = at;
        while (at < end && is_digit(*at)) {
            ++at;
        }
        return at > first;
    };
    if (at < end && *at == '-') {
        ++at;
    }
    if (at < end && *at == '0') {
        ++at;
    } else if (!digits()) {
        return false;
    }
    whole = true;
    if (at < end && *at == '.') {
        ++at;
        whole = false;
        if (!digits()) {
            return false;
        }
    }
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        whole = false;
        if (at < end && (*at == '+' || *at == '-')) {
            ++at;
        }
        if (!digits()) {
            return false;
        }
    }
    out = std::string_view(start, static_cast<std::size_t>(at - start));
    at_ += out.size();
    return true;
}

bool TextCursor::value_text(std::string_view& out) {
    skip_white_space();
    const std::size_t start = at_;
    std::size_t open = 0;
    bool in_string = false;
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (in_string) {
            if (c == '\\') {
                ++at_;
            } else if (c == '"') {
                in_string = false;
                if (open == 0) {
                    ++at_;
                    break;
                }
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++open;
        } else if (c == '}' || c == ']') {
            if (open == 0) {
                break;
            }
            if (--open == 0) {
                ++at_;
                break;
            }
        } else if (open == 0 && (c == ',' || is_white_space(c))) {
            break;
        }
        ++at_;
    }
    if (in_string || open != 0 || at_ == start) {
        return false;
    }
    out = text_.substr(start, at_ - start);
    return true;
}

}  // namespace razuvod::json
