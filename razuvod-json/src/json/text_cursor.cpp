#include "json/text_cursor.hpp"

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

// Whether the text at `at` begins with `expected`: a loop, as the keys and literals compared are
// a few bytes long, shorter than a call to memcmp costs.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view expected) {
    if (text.size() - at < expected.size()) {
        return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (text[at + i] != expected[i]) {
            return false;
        }
    }
    return true;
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
    const std::size_t start = at_;
    while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            break;
        }
        ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '"') {
        out = text_.substr(start, at_ - start);
        ++at_;
    } else {
        at_ = start;
        if (!string_content(key_buffer_)) {
            return false;
        }
        out = key_buffer_;
    }
    return take(':');
}

bool TextCursor::take_key(std::string_view expected) {
    skip_white_space();
    const std::size_t end = at_ + expected.size() + 2;
    if (end > text_.size() || text_[at_] != '"' || text_[end - 1] != '"' ||
        !starts_with_at(text_, at_ + 1, expected)) {
        return false;
    }
    at_ = end;
    if (!take(':')) {
        at_ = end - expected.size() - 2;
        return false;
    }
    return true;
}

bool TextCursor::string_content(std::string& out) {
    out.clear();
    std::size_t run = at_;
    while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c == '"') {
            out.append(text_, run, at_ - run);
            ++at_;
            return true;
        }
        if (c == '\\') {
            out.append(text_, run, at_ - run);
            ++at_;
            if (!escape(out)) {
                return false;
            }
            run = at_;
        } else if (c < 0x20) {
            return false;
        } else if (c >= 0x80) {
            // Most of the text past ASCII is three bytes from U+1000 on, with neither the
            // overlong nor the surrogate range (E0, ED) to rule out.
            if (c >= 0xE1 && c <= 0xEF && c != 0xED && at_ + 2 < text_.size() &&
                (static_cast<unsigned char>(text_[at_ + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(text_[at_ + 2]) & 0xC0) == 0x80) {
                at_ += 3;
                continue;
            }
            const utf8::Decoded decoded =
                utf8::decode_at(text_, at_, utf8::IllFormed::MaximalSubpart);
            if (!decoded.well_formed) {
                return false;
            }
            at_ += decoded.length;
        } else {
            ++at_;
        }
    }
    return false;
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

bool TextCursor::number_token(std::string_view& out) {
    skip_white_space();
    const std::size_t start = at_;
    auto digits = [&] {
        const std::size_t first = at_;
        while (at_ < text_.size() && is_digit(text_[at_])) {
            ++at_;
        }
        return at_ > first;
    };
    if (at_ < text_.size() && text_[at_] == '-') {
        ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '0') {
        ++at_;
    } else if (!digits()) {
        return false;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (!digits()) {
            return false;
        }
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) {
            ++at_;
        }
        if (!digits()) {
            return false;
        }
    }
    out = text_.substr(start, at_ - start);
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
