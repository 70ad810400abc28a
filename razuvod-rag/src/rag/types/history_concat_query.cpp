/*
 * Builds a search query by putting recent chat turns before the question within a character
 * budget. The window of turns is fixed first, then filled from the newest turn backwards, so the
 * oldest text is the first to be cut or dropped. Text is handled as UTF-32, so that sizes count
 * characters and a cut never splits one.
 */
#include "rag/types/history_concat_query.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

std::u32string trimmed_characters(const std::string& text) {
    return std::u32string(
        utf8::trim_white_space(utf8::decode(text, utf8::IllFormed::MaximalSubpart)));
}

// The index of the oldest turn of the window: the walk back from the newest turn stops right
// after the turn that brings the count of user turns to `max_turns`.
std::size_t window_start(std::span<const HistoryTurn> history, std::uint64_t max_turns) {
    // Needs a `max_turns` above 0, which the caller ensures; 0 would never match and would select
    // the whole history. For user, assistant, user, assistant and a maximum of 1 the result is 2.
    std::uint64_t users = 0;
    std::size_t start = history.size();
    while (start > 0) {
        --start;
        if (history[start].role == HistoryRole::User && ++users == max_turns) {
            break;
        }
    }
    return start;
}

bool included(const HistoryTurn& turn, const HistoryConcatConfig& config) {
    return turn.role == HistoryRole::User ? config.include_user : config.include_assistant;
}

}  // namespace

std::string build_history_concat_query(const std::string& question,
                                       std::span<const HistoryTurn> history,
                                       const HistoryConcatConfig& config) {
    if (history.empty() || config.max_turns == 0) {
        return question;
    }
    const std::u32string trimmed_question = trimmed_characters(question);
    if (trimmed_question.size() >= config.max_chars) {
        return question;
    }
    // Cannot wrap, because the return above leaves only questions shorter than `max_chars`.
    std::uint64_t budget = config.max_chars - trimmed_question.size();

    // Newest first; each text costs its characters and one separating blank.
    std::vector<std::u32string> taken;
    const std::size_t start = window_start(history, config.max_turns);
    // A budget below 2 has no room for one character and its blank.
    for (std::size_t i = history.size(); i > start && budget >= 2;) {
        --i;
        if (!included(history[i], config)) {
            continue;
        }
        std::u32string text = trimmed_characters(history[i].text);
        if (text.empty()) {
            continue;
        }
        // With `max_chars` 20 and "price?" the budget is 14. "red shoes" costs 10 and leaves 4, so
        // an older "boots" is cut to "boo", giving "boo red shoes price?", exactly 20 characters.
        if (text.size() <= budget - 1) {
            budget -= text.size() + 1;
            taken.push_back(std::move(text));
        } else {
            text.resize(budget - 1);
            taken.push_back(std::move(text));
            break;
        }
    }
    if (taken.empty()) {
        return question;
    }

    std::u32string query;
    for (auto text = taken.rbegin(); text != taken.rend(); ++text) {
        query += *text;
        query += U' ';
    }
    query += trimmed_question;
    return utf8::encode(query);
}

}  // namespace razuvod::rag
