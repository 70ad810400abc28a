#pragma once

// A pull reader over JSON text for the values a type reads straight from the text, without a
// document tree (json/text_readers.hpp). It accepts only text that parse() accepts and reads
// each value as parse() and the tree's readers would; wherever it cannot vouch for that (an
// escape it does not know, a number it cannot place, anything unexpected) it answers false and
// the caller reads the text through the tree instead, which also gives the error.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace razuvod::json {

namespace detail {

// Whether the `size` bytes at `a` and `b` are the same. The keys and literals compared are a few
// bytes long, shorter than a call to memcmp costs: two words that may overlap cover up to 16.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t size) {
    const auto same = [](const char* x, const char* y, auto word) {
        decltype(word) u = 0;
        decltype(word) v = 0;
        std::memcpy(&u, x, sizeof(word));
        std::memcpy(&v, y, sizeof(word));
        return u == v;
    };
    if (size >= 8) {
        for (; size > 16; a += 8, b += 8, size -= 8) {
            if (!same(a, b, std::uint64_t{})) {
                return false;
            }
        }
        return same(a, b, std::uint64_t{}) && same(a + size - 8, b + size - 8, std::uint64_t{});
    }
    if (size >= 4) {
        return same(a, b, std::uint32_t{}) && same(a + size - 4, b + size - 4, std::uint32_t{});
    }
    for (; size > 0; ++a, ++b, --size) {
        if (*a != *b) {
            return false;
        }
    }
    return true;
}

// Takes the digits from `at` into `value`; false when they pass 64 bits.
inline bool take_digits(const char*& at, const char* end, std::uint64_t& value) {
    for (; at < end && *at >= '0' && *at <= '9'; ++at) {
        if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(*at - '0'), &value)) {
            return false;
        }
    }
    return true;
}

// The integer types the readers take (the tree's readers, the text route, the written-form
// check).
template <class T>
inline constexpr bool IS_READ_INTEGER =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::int64_t>;

// Whether the whole number of this magnitude and sign lies within T's range.
template <class T>
constexpr bool integer_fits(std::uint64_t magnitude, bool negative) {
    if constexpr (std::is_unsigned_v<T>) {
        return !negative && magnitude <= std::numeric_limits<T>::max();
    } else {
        // The most negative value's magnitude is one more than the largest value's.
        return magnitude <=
               static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    }
}

}  // namespace detail

class TextCursor {
  public:
    // `max_depth`: the deepest nesting parse() would accept for this text.
    TextCursor(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    // Skips white space and takes `c` when it comes next.
    bool take(char c) {
        skip_white_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Whether only white space is left.
    bool at_end() {
        skip_white_space();
        return at_ == text_.size();
    }

    // Skips white space and takes `literal` when it comes next: `null`, `true`, `false`, or a
    // member's key and colon as the writer writes them.
    bool take_literal(std::string_view literal) {
        skip_white_space();
        if (text_.size() - at_ < literal.size() ||
            !detail::same_bytes(text_.data() + at_, literal.data(), literal.size())) {
            return false;
        }
        at_ += literal.size();
        return true;
    }

    // A string value into `out` (replacing its content).
    bool string(std::string& out);
    // A string value as a view: of the text itself where it holds no escapes, else of its
    // decoded content, which lives until the next call.
    bool string_view(std::string_view& out);
    // A member's key followed by its colon. The view lives until the next call.
    bool key(std::string_view& out) { return string_view(out) && take(':'); }
    // The text of a number, checked against JSON's number grammar.
    bool number_token(std::string_view& out);
    // A number without fraction or exponent, as its magnitude and sign; false for any other
    // number, for one beyond 64 bits and for anything that is not a number.
    bool whole_number(std::uint64_t& magnitude, bool& negative);

    // Skips white space and gives the rest of the text; advance() moves past a part of it.
    std::string_view rest() {
        skip_white_space();
        return text_.substr(at_);
    }
    void advance(std::size_t count) { at_ += count; }

    // Skips one value and gives its text, which parse() is still to check.
    bool value_text(std::string_view& out);

    // Enters an array or object that opens with `bracket`, within the depth limit; leave()
    // when it is closed.
    bool enter(char bracket);
    void leave() { --depth_; }
    // The nesting limit left for a value read from here on its own.
    std::size_t depth_left() const { return max_depth_ - depth_; }

  private:
    void skip_white_space() {
        // Text written by this system has no white space between tokens: one comparison
        // tells so for every byte above the space.
        while (
            at_ < text_.size() && static_cast<unsigned char>(text_[at_]) <= ' ' &&
            (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    // The content of a string whose opening quote was taken; false on anything parse() refuses.
    bool string_content(std::string& out);
    bool escape(std::string& out);

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
    std::size_t max_depth_;
    // The decoded content of a string read as a view that holds escapes.
    std::string view_buffer_;
};

}  // namespace razuvod::json
