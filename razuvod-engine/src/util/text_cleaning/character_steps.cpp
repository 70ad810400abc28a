/*
 * Rewrites text one character at a time, or cuts it down to its tail. The work is done over
 * decoded characters; the UTF-8 overloads decode, call those and encode the result.
 */
#include "util/text_cleaning/character_steps.hpp"

#include <algorithm>
#include <iterator>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"
#include "util/text_cleaning/character_sets.hpp"

namespace razuvod::engine {

std::u32string normalize_whitespace(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    bool in_white_space = false;
    for (const char32_t c : text) {
        if (utf8::is_white_space(c)) {
            // The flag starts out false, so a run at the very beginning also yields its one space.
            if (!in_white_space) {
                out.push_back(U' ');
            }
            in_white_space = true;
        } else {
            out.push_back(c);
            in_white_space = false;
        }
    }
    return out;
}

std::string normalize_whitespace(std::string_view text) {
    return utf8::encode(normalize_whitespace(utf8::decode(text, utf8::IllFormed::MaximalSubpart)));
}

std::u32string remove_consecutive_punctuation(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        // Compares with the last character written, not the last one read, so a whole run shrinks
        // to one mark while "!!?!" becomes "!?!".
        if (is_repeatable_punctuation(c) && !out.empty() && out.back() == c) {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string remove_consecutive_punctuation(std::string_view text) {
    return utf8::encode(
        remove_consecutive_punctuation(utf8::decode(text, utf8::IllFormed::MaximalSubpart)));
}

std::u32string_view take_last_chars(std::u32string_view text, std::size_t count) {
    // The comparison comes first because size() - count would wrap around for a shorter text. The
    // result is a view into `text`, whose characters must outlive it.
    return text.size() > count ? text.substr(text.size() - count) : text;
}

std::string take_last_chars(std::string_view text, std::size_t count) {
    // The decoded temporary lives until the end of the full expression, so the view into it is
    // still valid while it is encoded.
    return utf8::encode(
        take_last_chars(utf8::decode(text, utf8::IllFormed::MaximalSubpart), count));
}

std::u32string remove_music_symbols(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char32_t c) { return !is_music_symbol(c); });
    return out;
}

}  // namespace razuvod::engine
