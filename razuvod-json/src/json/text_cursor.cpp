/*
 * Takes strings, numbers and whole values off JSON text one after another, with at_ as the shared
 * position. After a true answer at_ stands just past what was read; after a false one it may have
 * moved part of the way and outputs may be half filled, so a caller cannot simply retry from
 * there. Strings are viewed in place where possible and otherwise decoded by string_content() and
 * escape(), which pass the position between them through at_. The number readers scan with a local
 * pointer and move at_ past the number only on success.
 */
#include "json/text_cursor.hpp"

#include <cstdint>

#include "json/string_bytes.hpp"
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
        // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233.
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

bool TextCursor::enter(char bracket) {
    // The depth is tested first, so at the limit the bracket is not taken and depth_ never passes
    // max_depth_.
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

bool TextCursor::string_view(std::string_view& out) {
    if (!take('"')) {
        return false;
    }
    // A string without escapes is a view of the text itself.
    const char* const start = text_.data() + at_;
    // The scan also stops at two-byte and four-byte characters, so a string holding one goes
    // through the buffer even without an escape.
    const char* const stop = detail::skip_plain(start, text_.data() + text_.size());
    if (stop < text_.data() + text_.size() && *stop == '"') {
        out = std::string_view(start, static_cast<std::size_t>(stop - start));
        at_ += out.size() + 1;
        return true;
    }
    // at_ still stands right after the opening quote, so the buffer receives the whole content,
    // including the part already scanned.
    if (!string_content(view_buffer_)) {
        return false;
    }
    out = view_buffer_;
    return true;
}

bool TextCursor::string_content(std::string& out) {
    out.clear();
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* at = begin + at_;
    // `run` is where the bytes not yet copied begin. They are appended in one piece at a backslash
    // or the closing quote.
    const char* run = at;
    while (true) {
        at = detail::skip_plain(at, end);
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
            // escape() reads from at_, so it is set before the call. Afterwards `at` and `run`
            // restart behind the escape, or its source text would be copied too.
            at_ = static_cast<std::size_t>(at + 1 - begin);
            if (!escape(out)) {
                return false;
            }
            at = begin + at_;
            run = at;
        } else if (c < 0x20) {
            return false;
        } else {
            // What is left is a byte past ASCII that skip_plain() did not take. A well-formed
            // character stays in the run, an ill-formed one refuses the string.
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
    // A low surrogate is refused here because a valid one is consumed together with the high
    // surrogate before it.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate stands only before its low surrogate.
        if (text_.substr(at_, 2) != "\\u") {
            return false;
        }
        const int low = hex4(text_.substr(at_ + 2));
        // The -1 that hex4() gives for bad digits also falls below this range.
        if (low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        // Six characters: the backslash, the u and four digits.
        at_ += 6;
        // For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
        code_point = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                     (static_cast<char32_t>(low) - 0xDC00);
    }
    utf8::append(out, code_point);
    return true;
}

bool TextCursor::number_token(std::string_view& out) {
    skip_white_space();
    const char* const start = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    const char* at = start;
    // Answers whether at least one digit was taken, as the grammar asks in each place it is
    // called.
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
    // A leading zero stands alone: "012" gives the token "0" and leaves "12" for the caller's next
    // step.
    if (at < end && *at == '0') {
        ++at;
    } else if (!digits()) {
        return false;
    }
    if (at < end && *at == '.') {
        ++at;
        if (!digits()) {
            return false;
        }
    }
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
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

bool TextCursor::whole_number(std::uint64_t& magnitude, bool& negative) {
    skip_white_space();
    const char* const start = text_.data() + at_;
    const char* const end = text_.data() + text_.size();
    const char* at = start;
    // Set even when the read then fails, unlike `magnitude`. "-0" gives magnitude 0 with
    // `negative` true.
    negative = at < end && *at == '-';
    if (negative) {
        ++at;
    }
    std::uint64_t value = 0;
    if (at < end && *at == '0') {
        ++at;
    } else if (at == end || !is_digit(*at) || !detail::take_digits(at, end, value)) {
        return false;
    }
    // The spelling decides, not the value: 1.0 and 1e3 are refused too.
    if (at < end && (*at == '.' || *at == 'e' || *at == 'E')) {
        return false;
    }
    magnitude = value;
    at_ += static_cast<std::size_t>(at - start);
    return true;
}

// Finds only where the value ends. Brackets are counted without regard to their kind, and those
// inside strings are ignored: from [1,"]"],2 it gives [1,"]"].
bool TextCursor::value_text(std::string_view& out) {
    skip_white_space();
    const std::size_t start = at_;
    std::size_t open = 0;
    bool in_string = false;
    while (at_ < text_.size()) {
        const char c = text_[at_];
        if (in_string) {
            if (c == '\\') {
                // Together with the step at the loop's end this passes the escaped character, so
                // \" does not close the string.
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
            // With nothing open, this bracket closes the container around the value and is left
            // for the caller.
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
    // Refuses an unclosed string, an unclosed bracket and an empty value, as when a comma comes
    // first.
    if (in_string || open != 0 || at_ == start) {
        return false;
    }
    out = text_.substr(start, at_ - start);
    return true;
}

}  // namespace razuvod::json
