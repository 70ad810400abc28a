/*
 * Checks which neighbouring tokens may have a mask, and so a mark, put between them. The first
 * test feeds hand-made categories to two rules one by one and to the default set; the second runs
 * the set over real segmentations from the analyser. A rule sees the previous and the next token
 * in text order, and swapping them can change the answer.
 */
#include "proofreading/mask_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "punctuation_fixture.hpp"

namespace razuvod::engine::proofreading {
namespace {

// The categories go in as feature columns; the surfaces the first test passes are the same in
// every case, so only the features can change a result.
Token token(std::string surface, std::vector<std::string> features) {
    return Token{.surface = std::move(surface), .features = std::move(features)};
}

TEST(MaskInsertionRules, HandMadeCategories) {
    const NoMaskBetweenAuxAndVerb aux_and_verb;
    const NoMaskBetweenJoshiAndJodoushi joshi_and_jodoushi;
    const MaskInsertionRules rules = default_mask_insertion_rules();
    struct Case {
        std::vector<std::string> previous;
        std::vector<std::string> next;
        bool aux_and_verb;
        bool joshi_and_jodoushi;
    };
    // Order matters: 動詞-非自立 before 動詞-自立 is refused, the reverse allowed. 助動詞 contains the text
    // 動詞, so a substring test for a verb matches an auxiliary verb too, in line with the refusal
    // of 助動詞 before 助動詞.
    const std::vector<Case> cases = {
        {{"動詞-非自立"}, {"動詞-自立"}, false, true},
        {{"動詞-非自立", "*"}, {"動詞-自立-一般"}, false, true},  // substring tests
        {{"動詞-自立"}, {"動詞-非自立"}, true, true},
        {{"動詞-非自立"}, {"名詞"}, true, true},
        {{"助詞"}, {"助動詞"}, true, false},
        {{"助動詞"}, {"動詞"}, true, false},
        {{"助動詞"}, {"助動詞"}, true, false},
        {{"助動詞"}, {"動詞-自立"}, true, false},
        {{"動詞"}, {"助動詞"}, true, true},
        {{"助詞"}, {"動詞"}, true, true},
        {{"名詞"}, {"助詞"}, true, true},
        // The category is the first column only.
        {{"名詞", "助詞"}, {"助動詞"}, true, true},
        // A token without features has an empty category.
        {{}, {"助動詞"}, true, true},
        {{"助詞"}, {}, true, true},
        {{}, {}, true, true},
    };
    for (const Case& c : cases) {
        const Token previous = token("a", c.previous);
        const Token next = token("b", c.next);
        // The emptiness checks are needed because front() on an empty vector is undefined.
        const std::string name = (c.previous.empty() ? "" : c.previous.front()) + " | " +
                                 (c.next.empty() ? "" : c.next.front());
        EXPECT_EQ(aux_and_verb.should_insert_mask(previous, next), c.aux_and_verb) << name;
        EXPECT_EQ(joshi_and_jodoushi.should_insert_mask(previous, next), c.joshi_and_jodoushi)
            << name;
        // One refusal is enough to close a gap: the set must allow exactly the pairs that both
        // rules allow.
        EXPECT_EQ(allows_mask(rules, previous, next), c.aux_and_verb && c.joshi_and_jodoushi)
            << name;
    }
}

// The gaps the rules allow in UniDic's segmentation of each sentence.
TEST(MaskInsertionRules, UniDicTokens) {
    const MaskInsertionRules rules = default_mask_insertion_rules();
    // Asked on its own at every gap below and expected to allow each one, so the refusals in the
    // table have to come from another rule in the set.
    const NoMaskBetweenAuxAndVerb aux_and_verb;
    struct Case {
        std::string sentence;
        std::vector<std::string> surfaces;
        std::vector<bool> allowed;
    };
    const std::vector<Case> cases = {
        // particle then auxiliary verb: refused
        {"行くのです", {"行く", "の", "です"}, {true, false}},
        // auxiliary verb then verb: refused
        {"行かなくなる", {"行か", "なく", "なる"}, {true, false}},
        // verb then auxiliary verb allowed; auxiliary verb then auxiliary verb refused
        {"行きました", {"行き", "まし", "た"}, {true, false}},
        {"降っていますが", {"降っ", "て", "い", "ます", "が"}, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        const auto tokens = testing::analyser()->segment(c.sentence).value();
        std::vector<std::string> surfaces;
        for (const Token& t : tokens) {
            surfaces.push_back(t.surface);
        }
        // Stops the test if the dictionary splits the sentence differently, as the expected gaps
        // would then belong to other token pairs.
        ASSERT_EQ(surfaces, c.surfaces) << c.sentence;
        std::vector<bool> allowed;
        // Starts at 1 because a gap needs a token on both sides: the five tokens of the last
        // sentence give four answers.
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            allowed.push_back(allows_mask(rules, tokens[i - 1], tokens[i]));
            // UniDic's first column holds only the major category.
            EXPECT_TRUE(aux_and_verb.should_insert_mask(tokens[i - 1], tokens[i]));
        }
        EXPECT_EQ(allowed, c.allowed) << c.sentence;
    }
}

}  // namespace
}  // namespace razuvod::engine::proofreading
