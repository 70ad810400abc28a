/*
 * Appends JSON tokens to a caller's buffer and places the commas itself. One flag does this
 * without a stack: opening a container or writing a key clears it, and finishing a value or
 * closing a container sets it. Keys and string values share one literal function, which copies
 * unchanged runs whole and breaks them only for escapes and ill-formed UTF-8.
 */
#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "json/number_text.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::json {
namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

// Bytes that stand for themselves inside a JSON string.
bool is_plain_ascii(unsigned char byte) {
    // 0x7F counts as plain, since JSON requires escapes only for control characters below 0x20.
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void append_escape(std::string& out, unsigned char byte) {
    switch (byte) {
        case '"':
            out.append("\\\"");
            return;
        case '\\':
            out.append("\\\\");
            return;
        case '\b':
            out.append("\\b");
            return;
        case '\f':
            out.append("\\f");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        case '\t':
            out.append("\\t");
            return;
        default:
            out.append("\\u00");
            out.push_back(HEX_DIGITS[byte >> 4]);
            out.push_back(HEX_DIGITS[byte & 0x0F]);
            return;
    }
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
    // out of room and its error code needs no check.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

}  // namespace

void append_string_literal(std::string& out, std::string_view text) {
    // Room for the text and its two quotes; escapes and replacements may still make the buffer
    // grow.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Copy runs of bytes that need no change in one go; stop at bytes to escape and at
    // ill-formed UTF-8.
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (is_plain_ascii(byte)) {
            ++pos;
            continue;
        }
        if (byte >= 0x80) {
            const utf8::Decoded decoded =
                utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
            if (decoded.well_formed) {
                // A well-formed character stays in the current run and is copied with it later.
                pos += decoded.length;
                continue;
            }
            out.append(text.substr(run_start, pos - run_start));
            out.append(utf8::REPLACEMENT_BYTES);
            pos += decoded.length;
            run_start = pos;
            continue;
        }
        // Everything from run_start to pos is still uncopied and must go out before the escape.
        // For a"b this appends a, then the escaped quote, and b is left for the final append.
        out.append(text.substr(run_start, pos - run_start));
        append_escape(out, byte);
        ++pos;
        run_start = pos;
    }
    out.append(text.substr(run_start));
    out.push_back('"');
}

void Writer::separate() {
    // In [1,2] the first number finds the flag false and sets it, so the second puts a comma
    // before itself.
    if (element_written_) {
        out_.push_back(',');
    }
}

Writer& Writer::begin_object() {
    separate();
    out_.push_back('{');
    element_written_ = false;
    return *this;
}

Writer& Writer::end_object() {
    out_.push_back('}');
    // Even an empty object is an element of the container around it, so the next sibling needs a
    // comma, as in [{},{}].
    element_written_ = true;
    return *this;
}

Writer& Writer::begin_array() {
    separate();
    out_.push_back('[');
    // The outer state need not be saved, because closing the array sets the flag to true whatever
    // it was before.
    element_written_ = false;
    return *this;
}

Writer& Writer::end_array() {
    out_.push_back(']');
    element_written_ = true;
    return *this;
}

Writer& Writer::key(std::string_view name) {
    // The comma between members goes before the key, as the one before "b" in {"a":1,"b":2}.
    separate();
    append_string_literal(out_, name);
    out_.push_back(':');
    // The member's value follows the colon without a comma.
    element_written_ = false;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    separate();
    append_string_literal(out_, text);
    element_written_ = true;
    return *this;
}

Writer& Writer::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    element_written_ = true;
    return *this;
}

Writer& Writer::null() {
    separate();
    out_.append("null");
    element_written_ = true;
    return *this;
}

Writer& Writer::written_value(std::string_view text) {
    separate();
    // The text is neither checked nor escaped, so it must be one complete JSON value.
    out_.append(text);
    element_written_ = true;
    return *this;
}

Writer& Writer::number(float value) {
    // Tested before separate(), because null() writes its own separator and a second call would
    // double the comma.
    if (!std::isfinite(value)) {
        return null();
    }
    separate();
    append_shortest(out_, value);
    element_written_ = true;
    return *this;
}

Writer& Writer::number(double value) {
    if (!std::isfinite(value)) {
        return null();
    }
    separate();
    // Floats have their own overload because widening changes the shortest text: 0.1f is "0.1",
    // but as a double it would be "0.10000000149011612".
    append_shortest(out_, value);
    element_written_ = true;
    return *this;
}

Writer& Writer::signed_integer(std::int64_t value) {
    separate();
    append_integer(out_, value);
    element_written_ = true;
    return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t value) {
    separate();
    // Kept apart from the signed path so that values above the signed maximum, up to
    // 18446744073709551615, stay exact.
    append_integer(out_, value);
    element_written_ = true;
    return *this;
}

}  // namespace razuvod::json
