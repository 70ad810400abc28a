/*
 * Checks how earlier turns are put before a question to form a search query under a character
 * limit. A table pins exact results for the turn window, the role filters, trimming and cutting; a
 * randomised test then holds the same function to its general limits.
 */
#include "rag/types/history_concat_query.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

HistoryTurn user(std::string text) {
    return {std::move(text), HistoryRole::User};
}
HistoryTurn assistant(std::string text) {
    return {std::move(text), HistoryRole::Assistant};
}

// Counts decoded characters, not bytes, because the limit is in characters: "議" is three bytes in
// UTF-8 but counts as one.
std::size_t characters(const std::string& text) {
    return utf8::decode(text, utf8::IllFormed::MaximalSubpart).size();
}

// The window counts user turns back from the end: with A, B, C and a limit of 2 it reaches A and
// takes the assistant's B along. The budget is spent from the newest turn backwards: of 7, "q"
// takes 1 and "gh" with its space 3, so the last 3 hold a space and "ab". If no turn is used, the
// question comes back untrimmed.
TEST(HistoryConcatQueryTest, JoinsTheWindowWithinTheBudget) {
    const std::vector<HistoryTurn> abc = {user("A"), assistant("B"), user("C")};
    const struct {
        std::string_view name;
        std::string question;
        std::vector<HistoryTurn> history;
        HistoryConcatConfig config;
        std::string expected;
    } cases[] = {
        {"one user turn", " Q ", abc, {1, true, true, 100}, "C Q"},
        {"two user turns", " Q ", abc, {2, true, true, 100}, "A B C Q"},
        {"no turns counted", " Q ", abc, {0, true, true, 100}, " Q "},
        {"empty history", " Q ", {}, {3, true, true, 100}, " Q "},
        {"question fills the budget", "\u3000質問です\u3000", abc, {2, true, true, 4},
         "\u3000質問です\u3000"},
        {"every turn excluded", "  Q  ", abc, {2, false, false, 100}, "  Q  "},
        {"one included turn", "  Q  ", {user("A"), assistant(" \u3000B\t")}, {2, false, true, 100},
         "B Q"},
        {"the budget cuts the oldest turn", "q", {user("abcdef"), user("gh")}, {2, true, true, 7},
         "ab gh q"},
        {"blank question", " \u3000 ", {user("  ターン  ")}, {1, true, true, 2}, "タ "},
        {"blank question, room for the turn", " ", {user("ターン")}, {1, true, true, 10}, "ターン "},
        {"blank turns are skipped", "Q", {user("A"), user(" \u3000 ")}, {2, true, true, 100},
         "A Q"},
        {"a budget of one takes nothing", "abc", {user("x")}, {1, true, true, 4}, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(build_history_concat_query(c.question, c.history, c.config), c.expected);
    }
}

TEST(HistoryConcatQueryTest, NeverExceedsTheLimitOnRandomHistories) {
    // The fixed seed makes each run draw the same histories, so a failure can be repeated.
    std::mt19937 random(93);
    // Each piece is a single character of one, three or four bytes, some of them blank, so byte
    // counting or faulty trimming would show up.
    const std::vector<std::string> pieces = {"a", " ", "\u3000", "議", "\xF0\x9F\x98\x80", "\t", "z"};
    const auto text = [&](std::size_t most) {
        std::string out;
        for (std::size_t n = random() % (most + 1); n > 0; --n) {
            out += pieces[random() % pieces.size()];
        }
        return out;
    };
    for (int round = 0; round < 2000; ++round) {
        std::vector<HistoryTurn> history;
        for (std::size_t n = random() % 6; n > 0; --n) {
            history.push_back({text(8), random() % 2 == 0 ? HistoryRole::User
                                                          : HistoryRole::Assistant});
        }
        const std::string question = text(6);
        // Braced initialisers are evaluated left to right, which keeps the random draws in a fixed
        // order. Turns range from 0 to 3 and characters from 0 to 15.
        const HistoryConcatConfig config{random() % 4, random() % 2 == 0, random() % 2 == 0,
                                         random() % 16};
        const std::string query = build_history_concat_query(question, history, config);
        SCOPED_TRACE(question);
        // An unchanged question is exempt from the limit: it is returned whole even when it is
        // longer, for example six characters against a limit of 0.
        if (query != question) {
            EXPECT_LE(characters(query), config.max_chars);
        }
        // In these cases no turn can be selected, so the result must equal the question exactly,
        // blanks included.
        const bool nothing_to_take = history.empty() || config.max_turns == 0 ||
                                     (!config.include_user && !config.include_assistant);
        if (nothing_to_take) {
            EXPECT_EQ(query, question);
        }
    }
}

}  // namespace
}  // namespace razuvod::rag
