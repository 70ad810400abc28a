#include "llm_tasks/short_title.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::llm_tasks {
namespace {

// A title keeps at most this many characters.
constexpr std::size_t MAX_TITLE_CHARACTERS = 24;

// Marks that frame an answer without belonging to the title.
constexpr bool is_title_edge_mark(char32_t c) {
    switch (c) {
        case U'\u3001':  // 、
        case U'\u3002':  // 。
        case U'\u30FB':  // ・
        case U'-':
        case U'\u2014':  // em dash
        case U'\u2013':  // en dash
        case U'\u3000':  // ideographic space
        case U' ':
            return true;
        default:
            return false;
    }
}

// The words of the text (runs of non-white-space) joined by single spaces.
std::u32string collapse_white_space(std::u32string_view text) {
    std::u32string collapsed;
    bool pending_space = false;
    for (const char32_t c : text) {
        if (utf8::is_white_space(c)) {
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) {
            collapsed.push_back(U' ');
            pending_space = false;
        }
        collapsed.push_back(c);
    }
    return collapsed;
}

// The text up to the first "。", or without one the first "、".
std::u32string_view first_clause(std::u32string_view text) {
    std::size_t end = text.find(U'\u3002');
    if (end == std::u32string_view::npos) {
        end = text.find(U'\u3001');
    }
    return text.substr(0, end);
}

template <class Predicate>
std::u32string_view trim(std::u32string_view text, Predicate trimmed) {
    while (!text.empty() && trimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && trimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> make_short_title(std::string_view answer) {
    // Line feeds are white space, so collapsing makes them single spaces as well.
    const std::u32string words =
        collapse_white_space(utf8::decode(answer, utf8::IllFormed::MaximalSubpart));
    if (words.empty()) {
        return std::nullopt;
    }
    std::u32string_view title = first_clause(words);
    title = title.substr(0, std::min(title.size(), MAX_TITLE_CHARACTERS));
    title = trim(title, utf8::is_white_space);
    title = trim(title, is_title_edge_mark);
    if (title.empty()) {
        return std::nullopt;
    }
    return utf8::encode(title);
}

}  // namespace razuvod::app::llm_tasks
