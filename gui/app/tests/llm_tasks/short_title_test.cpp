// Turning a model's answer into a one-line title.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "llm_tasks/short_title.hpp"

namespace razuvod::app::llm_tasks {
namespace {

// One answer with the title expected from it; an empty optional means that the answer gives no
// title at all, which is not the same as an empty string.
struct ShortTitleRow {
    const char* name;
    std::string answer;
    std::optional<std::string> title;

    // GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name
    // and not as a dump of its bytes.
    friend void PrintTo(const ShortTitleRow& row, std::ostream* out) { *out << row.name; }
};

class ShortTitleTest : public ::testing::TestWithParam<ShortTitleRow> {};

TEST_P(ShortTitleTest, MakesTheTitle) {
    EXPECT_EQ(make_short_title(GetParam().answer), GetParam().title);
}

// Lengths are counted in characters, not UTF-8 bytes: the thirty-character row keeps 24. Edge
// marks must go after that cut too: in cut_exposes_edge_mark the middle dot is character 24, so
// the cut leaves it last and trimming brings the title down to 23. The row names become test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, ShortTitleTest,
    ::testing::Values(
        ShortTitleRow{"cut_at_full_stop", "会議の要約。次回の予定", "会議の要約"},
        ShortTitleRow{"cut_at_comma_without_full_stop", "週次定例、進捗確認", "週次定例"},
        ShortTitleRow{"full_stop_before_comma_wins", "要点、詳細。補足", "要点、詳細"},
        ShortTitleRow{"line_feed_and_outer_spaces", "  プロジェクト定例\n会議  ",
                      "プロジェクト定例 会議"},
        ShortTitleRow{"white_space_runs_collapse", "朝会\t \u3000 メモ", "朝会 メモ"},
        ShortTitleRow{"em_dashes_trimmed", "—議事録—", "議事録"},
        ShortTitleRow{"dashes_and_spaces_trimmed", "- – 議事録 — -", "議事録"},
        ShortTitleRow{"corner_brackets_kept", "「議事録」", "「議事録」"},
        ShortTitleRow{"thirty_characters_keep_24",
                      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十",
                      "一二三四五六七八九十一二三四五六七八九十一二三四"},
        ShortTitleRow{"cut_exposes_edge_mark",
                      "一二三四五六七八九十一二三四五六七八九十一二三・残り",
                      "一二三四五六七八九十一二三四五六七八九十一二三"},
        ShortTitleRow{"full_stop_only", "。", std::nullopt},
        ShortTitleRow{"two_commas", "、、", std::nullopt},
        ShortTitleRow{"middle_dot_then_long_vowel", "・ー", "ー"},
        ShortTitleRow{"white_space_only", " \t\n\u3000", std::nullopt},
        ShortTitleRow{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razuvod::app::llm_tasks
