/*
 * Checks how texts are joined into parts that fit a token budget, and how a single text too long
 * for it is cut between characters. ScriptedLLM stands for the model: its counter decides what
 * each text costs, or that no count exists, and its record of counted texts shows which questions
 * were asked. The counter must be set before the split is called, since the split gets its counts
 * from there.
 */
#include "llm/tasks/text_split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_llm.hpp"

namespace razuvod::engine::llm::tasks {
namespace {

using Parts = std::vector<std::string>;
using testing::ScriptedLLM;

// No count for the texts holding '?', a failure for those holding '!', one token per
// character otherwise.
Result<std::optional<std::uint64_t>> picky(std::string_view text) {
    // The failure is looked for first, so a text holding both marks fails rather than having no
    // count.
    if (text.find('!') != std::string_view::npos) {
        return fail(EngineError::not_available("tokenizer"));
    }
    if (text.find('?') != std::string_view::npos) {
        return std::nullopt;
    }
    return ScriptedLLM::one_per_character(text);
}

TEST(SplitText, GathersTextsIntoPartsWithinTheBudget) {
    struct Case {
        const char* name;
        Parts texts;
        std::size_t budget;
        Parts parts;
    };
    // With budget 4, "a|b|c" is 5 tokens long yet allowed: "a|b" counts 3, and adding "c" makes 4.
    // Before "d" the running part counts 5, so a new part begins. The pieces of a too-long text
    // are not joined with their neighbours: "gh" and "i" stay apart although they would fit
    // together. A budget of 0 means no limit and gives one part even without texts.
    const std::vector<Case> cases = {
        {"no budget", {"abcdef", "g"}, 0, {"abcdef|g"}},
        {"no budget and no texts", {}, 0, {""}},
        {"no texts", {}, 4, {}},
        {"only empty texts", {"", ""}, 4, {}},
        {"separators only between texts", {"ab", "cd", "e"}, 4, {"ab|cd", "e"}},
        {"a too-long text first", {"abcdef", "g"}, 4, {"abcd", "ef", "g"}},
        {"a too-long text after a running part",
         {"ab", "cdefgh", "i"},
         4,
         {"ab", "cdef", "gh", "i"}},
        // The separator is not counted when a text is added, only with the running part.
        {"the running part's separators count later", {"a", "b", "c", "d"}, 4, {"a|b|c", "d"}},
        {"an uncounted text counts as nothing", {"ab", "x?"}, 3, {"ab|x?"}},
        {"characters of several bytes", {"日本語です"}, 2, {"日本", "語で", "す"}},
    };
    for (const Case& c : cases) {
        ScriptedLLM llm;
        llm.counter = picky;
        auto parts = split_text(llm, c.texts, "|", c.budget);
        ASSERT_TRUE(parts) << c.name << ": " << parts.error();
        EXPECT_EQ(*parts, c.parts) << c.name;
    }
}

TEST(SplitText, AModelWithoutCountsGivesOnePart) {
    ScriptedLLM llm;
    llm.counter = [](std::string_view) -> Result<std::optional<std::uint64_t>> {
        return std::nullopt;
    };
    const Parts texts = {"abcdef", "ghij"};
    EXPECT_EQ(split_text(llm, texts, "\n\n", 2).value(), Parts{"abcdef\n\nghij"});
    // An empty text is counted first to learn whether the model counts at all; without a count,
    // both texts are joined in spite of the budget of 2.
    EXPECT_EQ(llm.counted, Parts{""});  // only the probe
}

TEST(SplitText, FailsWhenCountingFails) {
    struct Case {
        const char* name;
        Parts texts;
        bool invalid_context_length;
    };
    // In the last row "a?" is accepted as a text without count, but it then becomes the running
    // part, whose size must be known before "b" can be added. In the table above "x?" came last,
    // so the question never arose.
    const std::vector<Case> cases = {
        {"a failing text", {"a", "b!"}, false},
        {"a failing character", {"abcdef!"}, false},
        {"a running part without count", {"a?", "b"}, true},
    };
    for (const Case& c : cases) {
        ScriptedLLM llm;
        llm.counter = picky;
        auto parts = split_text(llm, c.texts, "", 4);
        ASSERT_FALSE(parts) << c.name;
        const auto* error = downcast<EngineError>(parts.error().error());
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->kind(), c.invalid_context_length ? EngineError::Kind::InvalidContextLength
                                                          : EngineError::Kind::NotAvailable)
            << c.name;
    }
}

TEST(SplitCharacters, CutsBetweenCharactersCountingEachCharacterOnce) {
    ScriptedLLM llm;
    // "W" alone takes three tokens.
    llm.counter = [](std::string_view text) -> Result<std::optional<std::uint64_t>> {
        std::uint64_t count = 0;
        for (const char32_t c : utf8::decode(text, utf8::IllFormed::MaximalSubpart)) {
            // With a budget of 2, "W" can never fit, yet it must come out as a piece of its own
            // rather than be lost or stop the split.
            count += c == U'W' ? 3 : 1;
        }
        return count;
    };
    EXPECT_EQ(split_characters(llm, "abWcd", 2).value(), (Parts{"ab", "W", "cd"}));
    EXPECT_TRUE(split_characters(llm, "", 2).value().empty());

    // The record has grown during the two calls above, so it is emptied to hold the next call
    // only.
    llm.counted.clear();
    // Before the fifth "a" the running piece "aaaa" counts 4, and 4 + 1 is over the budget, so it
    // is closed there; the last count is that of the new piece "a".
    EXPECT_EQ(split_characters(llm, "aaaaaa", 4).value(), (Parts{"aaaa", "aa"}));
    // The running piece before each character, and "a" once.
    EXPECT_EQ(llm.counted, (Parts{"", "a", "a", "aa", "aaa", "aaaa", "a"}));
}

}  // namespace
}  // namespace razuvod::engine::llm::tasks
