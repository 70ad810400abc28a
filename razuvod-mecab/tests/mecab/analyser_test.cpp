/*
 * Checks the text helpers on tables of hand-made cases and the analyser against real dictionaries
 * installed on the machine. Most analyser tests take the process-wide instance from unidic(), so
 * they share its model and its idle lattices, and a lattice used by one call may serve a later
 * one. Refusals are tested through open(), which does not touch that shared instance. Results are
 * asserted before they are dereferenced, because going on without a value would be undefined.
 */
#include "mecab/analyser.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mecab/mecab_error.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::mecab {
namespace {

// Each line goes through both readers, so a change to the quoting rules in one of them alone shows
// up here.
TEST(SplitFeatures, SplitsAtCommasOutsideQuotesAndReadsOneColumnAlike) {
    struct Case {
        std::string line;
        std::vector<std::string> columns;
    };
    const std::vector<Case> cases = {
        {"", {""}},
        {"名詞,普通名詞,一般", {"名詞", "普通名詞", "一般"}},
        {"補助記号,*,\"、\",\"a,b\",x", {"補助記号", "*", "、", "a,b", "x"}},
        {"\"say \"\"hi\"\", ok\",2", {"say \"hi\", ok", "2"}},
        {"a,,b,", {"a", "", "b", ""}},
        // Quoted columns before the one read, one holding only a doubled quote, one empty.
        {"x,\"\"\"\",\"\",\"a,b\",y", {"x", "\"", "", "a,b", "y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_features(c.line), c.columns) << c.line;
        // One column alone reads as the split does.
        for (std::size_t i = 0; i < c.columns.size(); ++i) {
            // A missing column is unequal even to an empty string, so column 3 of "a,,b," must be
            // present and empty.
            EXPECT_EQ(feature_column(c.line, i), c.columns[i]) << c.line << " #" << i;
        }
        // One past the end gives nothing: "a,,b," has four columns, so index 4 is missing. The
        // empty line still has one empty column, so there index 1 is the first missing one.
        EXPECT_EQ(feature_column(c.line, c.columns.size()), std::nullopt) << c.line;
    }
}

std::vector<std::string> surfaces(const std::vector<Morpheme>& morphemes) {
    std::vector<std::string> out;
    for (const Morpheme& m : morphemes) {
        out.push_back(m.surface);
    }
    return out;
}

TEST(Analyser, SegmentsWithUniDicCategoriesInTheFirstColumn) {
    auto analyser = Analyser::unidic();
    ASSERT_TRUE(analyser) << analyser.error().to_string();

    const auto morphemes = (*analyser)->segment("今日は雨が降っていますが明日は晴れるでしょう");
    ASSERT_TRUE(morphemes);
    // Both expected lists have thirteen entries matched by position, so an extra split anywhere
    // shifts everything after it.
    EXPECT_EQ(surfaces(*morphemes),
              (std::vector<std::string>{"今日", "は", "雨", "が", "降っ", "て", "い", "ます", "が",
                                        "明日", "は", "晴れる", "でしょう"}));
    std::vector<std::string> categories;
    for (const Morpheme& m : *morphemes) {
        // UniDic's 29 columns once the quoted ones are kept whole.
        EXPECT_EQ(m.features.size(), 29u) << m.surface;
        categories.push_back(m.features.front());
    }
    EXPECT_EQ(categories,
              (std::vector<std::string>{"名詞", "助詞", "名詞", "助詞", "動詞", "助詞", "動詞",
                                        "助動詞", "助詞", "名詞", "助詞", "動詞", "助動詞"}));
}

TEST(Analyser, MorphemesStartWhereTheirSurfaceStandsInTheText) {
    auto analyser = Analyser::unidic();
    ASSERT_TRUE(analyser);
    const std::string text = "東京 タワー\nへ行く";
    const auto morphemes = (*analyser)->segment(text).value();
    ASSERT_FALSE(morphemes.empty());
    std::size_t previous_end = 0;
    for (const Morpheme& m : morphemes) {
        // At least, not equal: white space belongs to no morpheme. 東京 fills bytes 0 to 5 and the
        // space is byte 6, so what follows starts at 7 or later.
        EXPECT_GE(m.begin, previous_end) << m.surface;
        EXPECT_EQ(text.substr(m.begin, m.surface.size()), m.surface);
        previous_end = m.begin + m.surface.size();
    }
}

TEST(PieceLength, CutsAfterALineBreakElseASpaceElseACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::size_t length;
    };
    // In the second case the line break at index 2 wins over the later space at index 5, giving 3.
    // The third has no line break, so the last space within seven bytes, at index 5, gives 6.
    const std::vector<Case> cases = {
        {"abc", 3, 3},
        {"ab\ncd ef", 7, 3},
        {"ab cd ef", 7, 6},
        {"abcdefgh", 5, 5},
        // あいう: a limit inside the second character cuts before it.
        {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", 4, 3},
        // Nothing but continuation bytes: the limit itself.
        {"\x80\x80\x80\x80", 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(piece_length(c.text, c.limit), c.length) << c.text;
    }
}

TEST(Analyser, TextLongerThanOnePieceIsSegmentedWhole) {
    auto analyser = Analyser::unidic();
    ASSERT_TRUE(analyser);
    // No sentence end and no space: pieces are cut at character boundaries.
    std::string text;
    // Each round adds nine bytes, so the text ends at 131076 bytes, just above two full pieces of
    // 65536, and takes at least three.
    while (text.size() <= 2 * Analyser::MAX_PIECE_BYTES) {
        text += "東京都";
    }
    const auto morphemes = (*analyser)->segment(text).value();
    std::string joined;
    for (const Morpheme& m : morphemes) {
        // Nothing lies between these morphemes, so each must start where the joined text ends. An
        // offset counted from the start of its piece would fail at the second piece.
        ASSERT_EQ(m.begin, joined.size());
        joined += m.surface;
    }
    EXPECT_EQ(joined, text);
}

TEST(Analyser, OneModelForTheProcessAndLatticesPerCall) {
    auto first = Analyser::unidic();
    auto second = Analyser::unidic();
    ASSERT_TRUE(first && second);
    // Equal pointers show that the second call returned the instance the first one opened.
    EXPECT_EQ(first->get(), second->get());

    // Concurrent calls each get their own, complete answer.
    const std::vector<std::string> texts = {"今日は良い天気です。", "明日は雨が降るでしょう。",
                                            "東京へ行きます。", "猫が好きです。"};
    // Answers taken one call at a time are the reference for the concurrent ones.
    std::vector<std::vector<std::string>> expected;
    for (const auto& text : texts) {
        expected.push_back(surfaces((*first)->segment(text).value()));
    }
    // Sized before any thread starts, and each thread appends only to its own element, so no lock
    // is needed.
    std::vector<std::vector<std::vector<std::string>>> seen(texts.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        // The index is captured by value because the loop changes it while the thread runs; the
        // rest is captured by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                seen[t].push_back(surfaces((*first)->segment(texts[t]).value()));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
        for (const auto& answer : seen[t]) {
            ASSERT_EQ(answer, expected[t]);
        }
    }
}

TEST(Analyser, LatticesOfEarlierCallsLeaveNothingOfTheirText) {
    auto analyser = Analyser::unidic();
    ASSERT_TRUE(analyser);
    const std::string text = "今日は雨が降っています。";
    const auto before = (*analyser)->segment(text).value();
    // A long text, an unknown word and a short one in between, each in a lattice a later call
    // may reuse.
    std::string long_text;
    // Just over 20 KiB is more than the size up to which a lattice is kept but less than one
    // piece, so this text is segmented at once in a lattice too large to keep.
    while (long_text.size() < 20 * 1024) {
        long_text += "東京都の会議です。\n";
    }
    for (const std::string& other : {long_text, std::string("zqxvbn"), std::string("猫")}) {
        ASSERT_TRUE((*analyser)->segment(other));
        // Compares whole morphemes, so a stale feature or offset fails as well as a wrong surface.
        EXPECT_EQ((*analyser)->segment(text).value(), before) << other.substr(0, 12);
    }
}

// Having nothing to segment is a success with an empty list, not an error.
TEST(Analyser, EmptyAndSpaceOnlyTextsGiveNoMorpheme) {
    auto analyser = Analyser::unidic();
    ASSERT_TRUE(analyser);
    EXPECT_TRUE((*analyser)->segment("").value().empty());
    EXPECT_TRUE((*analyser)->segment("   ").value().empty());
}

TEST(Analyser, FolderWithoutDictionaryIsAnErrorNamingIt) {
    test_support::TempDir dir;
    const std::filesystem::path empty = dir.path() / "empty";
    std::filesystem::create_directory(empty);
    // A file where the folder should be.
    const std::filesystem::path file = dir.path() / "file";
    std::ofstream(file) << "not a folder";
    for (const auto& folder : {empty, file, dir.path() / "missing"}) {
        auto opened = Analyser::open(folder);
        ASSERT_FALSE(opened) << folder;
        // The folder must be named twice: in the typed error, for code that inspects it, and in
        // the rendered text.
        const auto* error = downcast<MecabError>(opened.error().error());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->folder(), folder.string());
        EXPECT_NE(opened.error().to_string().find(folder.string()), std::string::npos);
    }
}

TEST(Analyser, DictionaryOtherThanUniDicIsRefused) {
    // Debian's JUMAN dictionary, when installed beside UniDic.
    const std::filesystem::path juman = "/var/lib/mecab/dic/juman-utf8";
    // Whether this dictionary exists depends on the machine, so its absence skips the test instead
    // of failing it.
    if (!std::filesystem::exists(juman / "sys.dic")) {
        GTEST_SKIP() << "no second MeCab dictionary installed";
    }
    auto opened = Analyser::open(juman);
    ASSERT_FALSE(opened);
    // Matching the message tells a refusal of the dictionary's kind from a plain failure to load
    // it.
    EXPECT_NE(opened.error().to_string().find("not a UniDic dictionary"), std::string::npos);
}

}  // namespace
}  // namespace razuvod::mecab
