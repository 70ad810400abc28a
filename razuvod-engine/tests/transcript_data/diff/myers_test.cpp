/*
 * Tests myers_diff on UTF-32 text, by random comparison and by fixed examples. In each random
 * round the script is replayed against both texts to show that it is valid, and its number of
 * edits is compared with the minimum computed from a separate longest common subsequence. Both
 * checks are needed: deleting everything and inserting everything is valid but seldom shortest,
 * and a right count says nothing about positions.
 */
#include "transcript_data/diff/myers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace razuvod::engine {
namespace {

// The length of a longest common subsequence, by dynamic programming.
std::size_t lcs_length(const std::u32string& a, const std::u32string& b) {
    // Entry [i][j] is the answer for the first i characters of a and the first j of b. Row 0 and
    // column 0 stay 0, as an empty prefix shares nothing. For "ac" and "abc" the last entry is 2.
    std::vector<std::vector<std::size_t>> table(a.size() + 1,
                                                std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                               : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return table[a.size()][b.size()];
}

// Replays the script: every run must line up with both sequences, and together they must
// consume both completely.
void expect_valid_script(const std::u32string& a, const std::u32string& b,
                         const std::vector<DiffOp>& ops) {
    std::size_t i = 0;
    std::size_t j = 0;
    for (const DiffOp& op : ops) {
        // ASSERT macros leave only this helper, so the caller has to ask HasFatalFailure before it
        // goes on.
        ASSERT_GT(op.length, 0u);
        // Both positions are checked for every tag: a deletion also states where it stands in b,
        // and an insertion where it stands in a.
        ASSERT_EQ(op.old_index, i);
        ASSERT_EQ(op.new_index, j);
        switch (op.tag) {
            case DiffTag::Equal:
                ASSERT_EQ(a.substr(i, op.length), b.substr(j, op.length));
                i += op.length;
                j += op.length;
                break;
            case DiffTag::Delete:
                i += op.length;
                break;
            case DiffTag::Insert:
                j += op.length;
                break;
        }
    }
    // Catches a script that stops early, and also a last run that reaches past the end.
    EXPECT_EQ(i, a.size());
    EXPECT_EQ(j, b.size());
}

TEST(MyersTest, GivesAShortestValidScript) {
    // The fixed seed repeats the same sequence of numbers on each run, so a reported round can be
    // found again.
    std::mt19937 random(20240607);
    for (int round = 0; round < 3000; ++round) {
        // Small alphabets make many equal characters, the hard case for choosing snakes.
        const std::u32string alphabet = round % 2 == 0 ? U"ab" : U"abcdあ😀";
        // Zero is a possible length, so empty texts occur. The choice by 3 crosses the choice by 2
        // above, giving both alphabets short and long texts.
        std::uniform_int_distribution<std::size_t> length(0, round % 3 == 0 ? 40 : 12);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::u32string a(length(random), U' ');
        std::u32string b(length(random), U' ');
        for (char32_t& c : a) {
            c = alphabet[pick(random)];
        }
        for (char32_t& c : b) {
            c = alphabet[pick(random)];
        }
        const std::vector<DiffOp> ops = myers_diff(a, b);
        expect_valid_script(a, b, ops);
        std::size_t edits = 0;
        for (const DiffOp& op : ops) {
            edits += op.tag == DiffTag::Equal ? 0 : op.length;
        }
        // A shortest script keeps a longest common subsequence and edits the rest on both sides:
        // "ac" to "abc" needs 2 + 3 - 2 * 2 = 1 edit.
        ASSERT_EQ(edits, a.size() + b.size() - 2 * lcs_length(a, b))
            << "round " << round << " a.size " << a.size() << " b.size " << b.size();
        // Stops after the first bad script instead of repeating the failure in later rounds.
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Without the terminating NUL a literal would bring along.
std::vector<DiffOp> diff(std::u32string_view a, std::u32string_view b) {
    return myers_diff(a, b);
}

// The numbers are old index, new index and length. In the last example the insertion moves only
// the new side on, so c is at 1 in the old text and at 2 in the new one.
TEST(MyersTest, SimpleScripts) {
    EXPECT_TRUE(diff(U"", U"").empty());
    EXPECT_EQ(diff(U"abc", U"abc"), (std::vector<DiffOp>{{DiffTag::Equal, 0, 0, 3}}));
    EXPECT_EQ(diff(U"", U"ab"), (std::vector<DiffOp>{{DiffTag::Insert, 0, 0, 2}}));
    EXPECT_EQ(diff(U"ab", U""), (std::vector<DiffOp>{{DiffTag::Delete, 0, 0, 2}}));
    EXPECT_EQ(diff(U"ac", U"abc"), (std::vector<DiffOp>{{DiffTag::Equal, 0, 0, 1},
                                                        {DiffTag::Insert, 1, 1, 1},
                                                        {DiffTag::Equal, 1, 2, 1}}));
}

}  // namespace
}  // namespace razuvod::engine
