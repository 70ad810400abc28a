/*
 * Reduces a model's answer to the bare question on its first line.
 */
#include "services/event_loop/rag/rewrite_answer.hpp"

#include <array>

#include "utf8/white_space.hpp"

namespace razuvod::engine {
namespace {

// The quoting marks a model wraps a question in, as UTF-8.
constexpr std::array<std::string_view, 4> QUOTES = {"\"", "'", "\u300C", "\u300D"};

// Repeats until a pass removes nothing, so nested marks go too: 「"a"」 loses the brackets first,
// then the quotes. The ends are checked separately, so an unpaired mark is also removed.
std::string_view strip_quotes(std::string_view text) {
    bool stripped = true;
    while (stripped && !text.empty()) {
        stripped = false;
        for (std::string_view quote : QUOTES) {
            if (text.starts_with(quote)) {
                text.remove_prefix(quote.size());
                stripped = true;
            }
            if (text.ends_with(quote)) {
                text.remove_suffix(quote.size());
                stripped = true;
            }
        }
    }
    return text;
}

}  // namespace

std::string clean_rewrite_answer(std::string_view answer) {
    // Without a line break, find gives npos and substr keeps the whole answer.
    std::string_view line = answer.substr(0, answer.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // The second trim removes spaces that stood inside the quotes.
    return std::string(utf8::trim_white_space(strip_quotes(utf8::trim_white_space(line))));
}

}  // namespace razuvod::engine
