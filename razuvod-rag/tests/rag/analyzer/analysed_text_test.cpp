/*
 * Checks that one parse of a text yields both its written-form tokens with their positions and its
 * reading. Each case runs through analyse_text, whose spans are cut back out of the text and
 * compared with the expected tokens; reading_text must then give the same reading by itself. The
 * test needs the UniDic dictionary to be available.
 */
#include "rag/analyzer/analysed_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mecab/analyser.hpp"
#include "rag/analyzer/reading_text.hpp"
#include "rag/analyzer/unidic_analyser.hpp"

namespace razuvod::rag {
namespace {

using namespace std::string_view_literals;
using Surfaces = std::vector<std::pair<std::string_view, std::size_t>>;

// The written-form tokens and readings that the two separate parses (the tokenizer's and the
// reading text's) gave for mixed Japanese, Latin, numbers and symbols: the one parse must give
// the same.
TEST(AnalyseText, GivesTheSurfacesAndReadingOfSeparateParses) {
    struct Case {
        // Views of string literals, which live as long as the program, so the cases own no text.
        std::string_view text;
        // Each token with its offset in UTF-8 bytes, not characters: 売上 starts at 18 because the
        // six characters before it take three bytes each.
        Surfaces surfaces;
        // The readings of the tokens joined by single spaces. A full-width space is a token, as at
        // offset 42 of the second case, but adds nothing here.
        std::string_view reading;
    };
    // The cases pin down details that are easy to change by accident. ASCII spaces, tabs and
    // newlines yield no token but still count in the offsets: ？ at 73 ends at 76, and the bracket
    // after the space is at 77. A NUL is a token of its own, which is why the literals carry the
    // sv suffix: a plain C string would end there. The characters of &amp; stay separate tokens
    // and are not decoded. Inflected words are read in their base form, 増え as フエル.
    const std::vector<Case> cases = {
        {"第３四半期の売上は２０２６年に12.5%増え、ＡＢＣ社のJohnさんが「見直す」と言った！"sv,
         {{"第"sv, 0},      {"３"sv, 3},   {"四半"sv, 6},    {"期"sv, 12},   {"の"sv, 15},
          {"売上"sv, 18},   {"は"sv, 24},  {"２"sv, 27},     {"０"sv, 30},   {"２"sv, 33},
          {"６"sv, 36},     {"年"sv, 39},  {"に"sv, 42},     {"1"sv, 45},    {"2"sv, 46},
          {"."sv, 47},      {"5"sv, 48},   {"%"sv, 49},      {"増え"sv, 50}, {"、"sv, 56},
          {"ＡＢＣ"sv, 59}, {"社"sv, 68},  {"の"sv, 71},     {"John"sv, 74}, {"さん"sv, 78},
          {"が"sv, 84},     {"「"sv, 87},  {"見直す"sv, 90}, {"」"sv, 99},   {"と"sv, 102},
          {"言っ"sv, 105},  {"た"sv, 111}, {"！"sv, 114}},
         "ダイ サン シハン キ ノ ウリアゲ ワ ニ レー ニ ロク ネン ニ イチ ニ . ゴ % フエル 、 エービーシー シャ ノ ジョン サン ガ 「 ミナオス 」 ト イウ タ !"sv},
        {"ｶﾀｶﾅとﾊﾝｶｸ、ゝゞゟ、\u3000東京タワー😀は高い？ (a,b) \"quoted\" x=1+2; 言い争えよう"sv,
         {{"ｶﾀｶﾅ"sv, 0},  {"と"sv, 12},          {"ﾊﾝｶｸ"sv, 15},   {"、"sv, 27},
          {"ゝ"sv, 30},   {"ゞ"sv, 33},          {"ゟ"sv, 36},     {"、"sv, 39},
          {"　"sv, 42},   {"東京"sv, 45},        {"タワー"sv, 51}, {"😀"sv, 60},
          {"は"sv, 64},   {"高い"sv, 67},        {"？"sv, 73},     {"("sv, 77},
          {"a"sv, 78},    {","sv, 79},           {"b"sv, 80},      {")"sv, 81},
          {"\042"sv, 83}, {"quoted"sv, 84},      {"\042"sv, 90},   {"x"sv, 92},
          {"="sv, 93},    {"1"sv, 94},           {"+"sv, 95},      {"2"sv, 96},
          {";"sv, 97},    {"言い争えよう"sv, 99}},
         "ｶﾀｶﾅ ト ﾊﾝｶｸ 、 ゝ ゞ ゟ 、 トーキョー タワー 😀 ワ タカイ ? ( エー , ビー ) \042 QUOTED \042 エックス = イチ + ニ ; イーアラソエル"sv},
        {"budget\0plan\t改行\nです。ＯＫ"sv,
         {{"budget"sv, 0},
          {"\000"sv, 6},
          {"plan"sv, 7},
          {"改行"sv, 12},
          {"です"sv, 19},
          {"。"sv, 25},
          {"ＯＫ"sv, 28}},
         "バジェット \000 PLAN カイギョー デス 。 オーケー"sv},
        {"〒100-0001 東京都千代田区千代田1-1　電話03-1234-5678 e-mail: a.b@example.jp #会議 &amp; ①②Ⅻ½"sv,
         {{"〒"sv, 0},       {"1"sv, 3},    {"00"sv, 4},      {"-"sv, 6},     {"0001"sv, 7},
          {"東京"sv, 12},    {"都"sv, 18},  {"千代田"sv, 21}, {"区"sv, 30},   {"千代田"sv, 33},
          {"1"sv, 42},       {"-"sv, 43},   {"1"sv, 44},      {"　"sv, 45},   {"電話"sv, 48},
          {"0"sv, 54},       {"3"sv, 55},   {"-"sv, 56},      {"1"sv, 57},    {"2"sv, 58},
          {"3"sv, 59},       {"4"sv, 60},   {"-"sv, 61},      {"5"sv, 62},    {"6"sv, 63},
          {"7"sv, 64},       {"8"sv, 65},   {"e"sv, 67},      {"-"sv, 68},    {"mail"sv, 69},
          {":"sv, 73},       {"a"sv, 75},   {"."sv, 76},      {"b"sv, 77},    {"@"sv, 78},
          {"example"sv, 79}, {".jp"sv, 86}, {"#"sv, 90},      {"会議"sv, 91}, {"&"sv, 98},
          {"a"sv, 99},       {"m"sv, 100},  {"p"sv, 101},     {";"sv, 102},   {"①"sv, 104},
          {"②"sv, 107},      {"Ⅻ"sv, 110},  {"½"sv, 113}},
         "〒 イチ ゼロ - 0001 トーキョー ト チヨダ ク チヨダ イチ - イチ デンワ ゼロ サン - イチ ニ サン ヨン - ゴ ロク ナナ ハチ イー - メール : エー . ビー @ エグザンプル ドットジェーピー # カイギ & エー エム ピー ; イチ ニ Ⅻ ½"sv},
    };
    // Opened once and shared by both rounds; a new analyser per round would leave nothing to
    // reuse.
    auto analyser = open_unidic_analyser();
    // Has to stop the test here, since the result is dereferenced below.
    ASSERT_TRUE(analyser) << analyser.error().to_string();
    // Twice over, so that the second round segments in lattices the first one used.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            // The first asterisk unwraps the result, the second the pointer to the analyser.
            auto analysed = analyse_text(**analyser, c.text);
            ASSERT_TRUE(analysed) << analysed.error().to_string();
            Surfaces surfaces;
            for (const SurfaceSpan& span : analysed->surfaces) {
                // A span holds just a position and a size, so a wrong size shows up as wrong text:
                // 50 with size 6 gives 増え.
                surfaces.emplace_back(c.text.substr(span.begin, span.size), span.begin);
            }
            // Compares whole lists, so a missing, extra or reordered token fails as well.
            EXPECT_EQ(surfaces, c.surfaces) << c.text;
            EXPECT_EQ(analysed->reading, c.reading) << c.text;
            // The query side reads a text as the document side does.
            EXPECT_EQ(reading_text(**analyser, c.text).value(), c.reading) << c.text;
        }
    }
}

}  // namespace
}  // namespace razuvod::rag
