/*
 * Runs a word splitter over short texts and compares the words it reports, and their positions,
 * with expected lists. The splitter hands each lower-cased word to a callback; default_tokens
 * gathers those calls into Token values so that whole lists can be compared at once. A second test
 * checks that the callback's return value decides whether the scan goes on.
 */
#include "rag/lexical/fts5_tokenizers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace razuvod::rag {
namespace {

// The range is half open and counts bytes of the source text, not characters: トーキョー is five
// characters of three bytes each, so it spans 0 to 15.
struct Token {
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << t.text << "@" << t.begin << "-" << t.end;
}

std::vector<Token> default_tokens(std::string_view text) {
    std::vector<Token> tokens;
    each_default_token(text, [&](std::string_view lowered, std::size_t begin, std::size_t end) {
        tokens.push_back({std::string(lowered), begin, end});
        return true;
    });
    return tokens;
}

TEST(DefaultTokenizer, SplitsAtNonAlphanumericsLowerCasesAndDropsLongRuns) {
    struct Case {
        std::string text;
        std::vector<Token> tokens;
    };
    // Forty bytes is the longest run kept. The 41 letters b give no token, but their bytes still
    // count, so x begins at 40 + 1 + 41 + 1 = 83.
    const std::string forty(40, 'a');
    const std::string forty_one(41, 'b');
    const std::vector<Case> cases = {
        {"", {}},
        {"  ,, ", {}},
        {"Hello, World", {{"hello", 0, 5}, {"world", 7, 12}}},
        {"a+b  c", {{"a", 0, 1}, {"b", 2, 3}, {"c", 5, 6}}},
        // Katakana with the long-vowel mark, digits and other numbers are word characters; the
        // ideographic space is not.
        {"トーキョー\u3000タワー2", {{"トーキョー", 0, 15}, {"タワー2", 18, 28}}},
        {"Ⅻ½", {{"ⅻ½", 0, 5}}},
        {"ÄÖ-Ü", {{"äö", 0, 4}, {"ü", 5, 7}}},
        {forty + " " + forty_one + " x", {{forty, 0, 40}, {"x", 83, 84}}},
        // Ill-formed bytes separate words.
        {"ab\xFF" "cd", {{"ab", 0, 2}, {"cd", 3, 5}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_tokens(c.text), c.tokens) << c.text;
    }
}

TEST(DefaultTokenizer, StopsWhenTheReceiverAsks) {
    std::vector<std::string> seen;
    each_default_token("one two three", [&](std::string_view lowered, std::size_t, std::size_t) {
        seen.emplace_back(lowered);
        // False once two words are stored, so "three" is not delivered.
        return seen.size() < 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace razuvod::rag
