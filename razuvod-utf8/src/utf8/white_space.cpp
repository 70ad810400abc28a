#include "utf8/white_space.hpp"

#include <algorithm>

#include "utf8/utf8.hpp"

namespace razuvod::utf8 {
namespace {

bool is_white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
    const Decoded c = decode_at(text, at, IllFormed::MaximalSubpart);
    length = c.length;
    return c.well_formed && is_white_space(c.value);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    return trim_trailing_white_space(trim_leading_white_space(text));
}

std::string_view trim_trailing_white_space(std::string_view text) {
    // The end of the last character that is not white space: read forwards, as a sequence
    // cannot be told apart from its tail when reading backwards over ill-formed bytes.
    std::size_t end = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        if (!is_white_space_at(text, at, length)) {
            end = at + length;
        }
    }
    return text.substr(0, end);
}

std::u32string_view trim_white_space(std::u32string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), is_white_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_white_space).base();
    if (first >= last) {
        return {};
    }
    return text.substr(static_cast<std::size_t>(first - text.begin()),
                       static_cast<std::size_t>(last - first));
}

std::string_view trim_leading_white_space(std::string_view text) {
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        if (!is_white_space_at(text, at, length)) {
            return text.substr(at);
        }
    }
    return {};
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

}  // namespace razuvod::utf8
