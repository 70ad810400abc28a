/*
 * Tests diff_proofread_replaces, which turns two UTF-8 texts into numbered replacements with
 * positions in UTF-16 units of the first text. Fixed examples pin down exact entries. Random texts
 * are then checked by their properties: the entries are applied to a UTF-16 copy of the first
 * text, and the result must be the second. Ill-formed bytes are tested last, apart from the random
 * texts, which are well formed.
 */
#include "transcript_data/diff/proofread_diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "transcript_data/data/characters.hpp"

namespace razuvod::engine {
namespace {

using Replace = TranscriptProofreadReplaceV1;

TEST(ProofreadDiffTest, ExamplesGiveTheirEntries) {
    // An entry holds its number, start, exclusive end, old text and new text. In "abcde" to
    // "xbcdy" the shared bcd splits the change in two: a at 0 to 1 and e at 4 to 5. Equal start
    // and end mean a pure insertion.
    const struct {
        std::string before;
        std::string proofread;
        std::vector<Replace> expected;
    } cases[] = {
        {"abc", "abc", {}},
        {"", "", {}},
        {"", "abc", {{1, 0, 0, "", "abc"}}},
        {"abc", "", {{1, 0, 3, "abc", ""}}},
        {"ac", "abc", {{1, 1, 1, "", "b"}}},
        // The emoji is two UTF-16 units, so b starts at 3.
        {"a😀b", "a😀c", {{1, 3, 4, "b", "c"}}},
        {"x😀y", "x😁y", {{1, 1, 3, "😀", "😁"}}},
        {"😀", "", {{1, 0, 2, "😀", ""}}},
        {"今日は晴天です", "今日は晴れです", {{1, 4, 5, "天", "れ"}}},
        {"えーと、今日は", "今日は", {{1, 0, 4, "えーと、", ""}}},
        {"abcde", "xbcdy", {{1, 0, 1, "a", "x"}, {2, 4, 5, "e", "y"}}},
        // No character in common: one entry for everything.
        {"abc", "xyz", {{1, 0, 3, "abc", "xyz"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diff_proofread_replaces(c.before, c.proofread), c.expected)
            << "'" << c.before << "' -> '" << c.proofread << "'";
    }
}

// Gives the code units that the entries' positions count.
std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    for (const char32_t c : decode_utf8(text).chars) {
        if (c >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. For U+1F600 the rest is 0xF600: its
            // upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// Every list has the properties the front-end relies on when it applies the entries.
TEST(ProofreadDiffTest, EntriesAreOrderedSeparatedExactAndTurnTheTextIntoTheProofreadOne) {
    // Strings, not single chars, because several of these take more than one byte in UTF-8. The
    // emoji is the one that takes two UTF-16 units.
    const std::vector<std::string> alphabet = {"a", "b", "。", "は", "😀", " "};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> length(0, 15);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    const auto random_text = [&] {
        std::string text;
        // The length is drawn once, when the loop starts; 0 gives an empty text.
        for (std::size_t n = length(random); n > 0; --n) {
            text += alphabet[pick(random)];
        }
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string before = random_text();
        const std::string proofread = random_text();
        const std::vector<Replace> entries = diff_proofread_replaces(before, proofread);
        const std::u16string before16 = to_utf16(before);

        std::u16string applied;
        std::size_t copied_up_to = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Replace& entry = entries[i];
            // Numbers start at 1 and have no gaps.
            ASSERT_EQ(entry.replace_id, static_cast<std::int64_t>(i + 1));
            ASSERT_FALSE(entry.before_text.empty() && entry.replacement_text.empty());
            ASSERT_LE(entry.start_index_utf16, entry.end_index_utf16_exclusive);
            ASSERT_LE(entry.end_index_utf16_exclusive, before16.size());
            if (i > 0) {
                // At least one shared character lies between two entries.
                ASSERT_GT(entry.start_index_utf16, entries[i - 1].end_index_utf16_exclusive);
            }
            const std::size_t start = entry.start_index_utf16;
            const std::size_t end = entry.end_index_utf16_exclusive;
            // The range and the stored old text must name the same piece of the first text.
            ASSERT_EQ(before16.substr(start, end - start), to_utf16(entry.before_text));
            // Positions refer to the unchanged first text, so earlier replacements never shift
            // later ones.
            applied += before16.substr(copied_up_to, start - copied_up_to);
            applied += to_utf16(entry.replacement_text);
            copied_up_to = end;
        }
        // With no entries this copies the whole first text, so an empty list passes only for equal
        // texts.
        applied += before16.substr(copied_up_to);
        ASSERT_EQ(applied, to_utf16(proofread)) << "'" << before << "' -> '" << proofread << "'";
    }
}

TEST(ProofreadDiffTest, IllFormedUtf8CountsAsOneCharacterAndKeepsItsBytes) {
    // A stray byte, and a three-byte character cut short after two bytes.
    for (const std::string broken : {"\xFF", "\xE3\x81"}) {
        // The b is appended at run time; inside the literal it would be read as one more hex digit
        // of the escape.
        const auto entries = diff_proofread_replaces("a" + broken + "b", "a-b");
        ASSERT_EQ(entries.size(), 1u);
        // The broken part spans one unit, 1 to 2, even when it has two bytes, and the old text
        // returns those bytes unchanged.
        EXPECT_EQ(entries[0], (Replace{1, 1, 2, broken, "-"}));
    }
}

}  // namespace
}  // namespace razuvod::engine
