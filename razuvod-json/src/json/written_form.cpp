#include "json/written_form.hpp"

#include <charconv>
#include <cmath>

#include "json/number_text.hpp"
#include "json/scalar_readers.hpp"
#include "json/string_bytes.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::json::detail {
namespace {

constexpr std::string_view HEX_DIGITS = "0123456789abcdef";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Takes the escape the writer gives `c`, the byte after the reverse solidus: its short form
// where JSON has one, else \u00 and two lower-case hex digits of a control character.
bool take_written_escape(WrittenScan& scan) {
    if (scan.at == scan.end) {
        return false;
    }
    switch (*scan.at++) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    if (scan.end - scan.at < 4 || scan.at[0] != '0' || scan.at[1] != '0' ||
        (scan.at[2] != '0' && scan.at[2] != '1') ||
        HEX_DIGITS.find(scan.at[3]) == std::string_view::npos) {
        return false;
    }
    const int byte = (scan.at[2] - '0') * 16 + static_cast<int>(HEX_DIGITS.find(scan.at[3]));
    scan.at += 4;
    // The control characters with a short form are written in it.
    return byte != '\b' && byte != '\f' && byte != '\n' && byte != '\r' && byte != '\t';
}

// The text of a number token from the scan's position: the bytes a number can hold.
std::string_view number_text(const WrittenScan& scan) {
    const char* at = scan.at;
    while (at < scan.end && (is_digit(*at) || *at == '-' || *at == '+' || *at == '.' ||
                             *at == 'e' || *at == 'E')) {
        ++at;
    }
    return {scan.at, static_cast<std::size_t>(at - scan.at)};
}

// Takes a float whose text is the shortest round-trip text of the value it reads as: the
// double nearest to the text, narrowed.
bool check_shortest_float(WrittenScan& scan) {
    const std::string_view text = number_text(scan);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    const float value = narrow_to_f32(number);
    if (!std::isfinite(value)) {
        return false;
    }
    // A float's shortest text is a few bytes: no allocation.
    std::string written;
    append_shortest(written, value);
    if (written != text) {
        return false;
    }
    scan.at += text.size();
    return true;
}

}  // namespace

bool check_written_string(WrittenScan& scan) {
    if (!scan.take('"')) {
        return false;
    }
    const char* at = scan.at;
    while (true) {
        at = skip_plain(at, scan.end);
        if (at == scan.end) {
            return false;
        }
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"') {
            scan.at = at + 1;
            return true;
        }
        if (c == '\\') {
            scan.at = at + 1;
            if (!take_written_escape(scan)) {
                return false;
            }
            at = scan.at;
        } else if (c < 0x80) {
            // A control character, which the writer escapes.
            return false;
        } else {
            const std::string_view text(scan.at, static_cast<std::size_t>(scan.end - scan.at));
            const utf8::Decoded decoded = utf8::decode_at(
                text, static_cast<std::size_t>(at - scan.at), utf8::IllFormed::MaximalSubpart);
            if (!decoded.well_formed) {
                return false;
            }
            at += decoded.length;
        }
    }
}

bool check_written_float(WrittenScan& scan) {
    return check_shortest_float(scan);
}

bool check_written_integer(WrittenScan& scan, std::uint64_t& magnitude, bool& negative) {
    const char* at = scan.at;
    negative = at < scan.end && *at == '-';
    if (negative) {
        ++at;
    }
    if (at == scan.end || !is_digit(*at)) {
        return false;
    }
    std::uint64_t value = 0;
    if (*at == '0') {
        // The writer writes zero as "0".
        ++at;
        if (negative) {
            return false;
        }
    } else if (!take_digits(at, scan.end, value)) {
        return false;
    }
    magnitude = value;
    scan.at = at;
    return true;
}

}  // namespace razuvod::json::detail
