/*
 * Checks a similarity score built from pairs of adjacent characters, and the pair counts behind
 * it. Pairs are compared with their multiplicity: the score is twice the shared pairs divided by
 * the pairs of both texts together.
 */
#include "util/text_cleaning/bigram_similarity.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace razuvod::engine {
namespace {

TEST(BigramSimilarityTest, DiceCoefficientOverCharacterPairs) {
    struct Case {
        std::string_view a;
        std::string_view b;
        float expected;
    };
    // night and nacht hold four pairs each and share ht, so the score is 2 · 1 / (4 + 4) = 0.25.
    // Equal texts score 1 even when they are too short to hold a pair.
    const Case cases[] = {
        {"night", "nacht", 0.25F},
        {"a", "a", 1.0F},
        {"", "", 1.0F},
        {"a", "b", 0.0F},
        {"a", "ab", 0.0F},  // a short text only matches itself
        {"ありがとう", "ありがとう", 1.0F},
        {"ありがとう", "ありがと", 6.0F / 7.0F},
        {"aaa", "aa", 2.0F / 3.0F},  // shared pairs count at most as often as in both
        {"ab", "AB", 0.0F},          // case counts
        {"a b", "ab", 0.0F},         // white space counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
        EXPECT_FLOAT_EQ(dice_bigram_similarity(c.a, c.b), c.expected);
        // Swapping the arguments must not change the score.
        EXPECT_FLOAT_EQ(dice_bigram_similarity(c.b, c.a), c.expected);
    }
}

TEST(BigramSimilarityTest, CountsEachAdjacentPair) {
    const BigramCounts counts = bigram_counts(U"abab");
    EXPECT_EQ(counts.size(), 2U);
    EXPECT_EQ(counts.at(Bigram{U'a', U'b'}), 2U);
    EXPECT_EQ(counts.at(Bigram{U'b', U'a'}), 1U);
    EXPECT_TRUE(bigram_counts(U"a").empty());
}

}  // namespace
}  // namespace razuvod::engine
