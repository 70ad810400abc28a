/*
 * Checks the parser that turns a ToUnicode CMap program into a map from character codes to UTF-8
 * text. Small programs show which entries are taken and which are passed over without an error;
 * large ones show the two refusals, by number of codes and by bytes charged to a document's
 * budget.
 */
#include "rag/ingest/to_unicode_cmap.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/ok.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;

TEST(ToUnicodeCmap, ReadsBfcharAndBothFormsOfBfrange) {
    const CodeMap map = ok(parse_to_unicode_cmap(R"(
/CIDInit /ProcSet findresource begin
12 dict begin begincmap
/CMapName /Adobe-Identity-UCS def
1 begincodespacerange <0000> <FFFF> endcodespacerange
3 beginbfchar
<0001> <65E5>
<41> <005A>   % a one-byte code
<0002> /space
endbfchar
3 beginbfrange
<0010> <0012> <0041>
<0020> <0021> [<8A9E> <D83D DE00>]
<00FE> <0101> <00FF>
endbfrange
endcmap end end)"));
    // Code 2 is absent, since its destination is a name and not a hex string. D83D DE00 is a
    // surrogate pair and becomes one character. The last range carries past the low byte on both
    // sides: 00FE to 0101 map to 00FF, 0100, 0101 and 0102.
    const CodeMap expected{
        {0x0001, "日"}, {0x41, "Z"},   {0x0010, "A"}, {0x0011, "B"}, {0x0012, "C"}, {0x0020, "語"},
        {0x0021, "😀"},  {0x00FE, "ÿ"}, {0x00FF, "Ā"}, {0x0100, "ā"}, {0x0101, "Ă"},
    };
    EXPECT_EQ(map, expected);
}

TEST(ToUnicodeCmap, KeepsWhatACutOffSectionDefined) {
    // Code 02 has no destination and the section no end, yet 01 is kept.
    EXPECT_EQ(ok(parse_to_unicode_cmap("beginbfchar <01> <0041> <02>")), (CodeMap{{0x01, "A"}}));
    // A range whose end lies before its start and one with three-byte codes define nothing, and
    // neither is an error.
    EXPECT_EQ(ok(parse_to_unicode_cmap("beginbfrange <0005> <0003> <0041> <010203> <010204> "
                                       "<0041> endbfrange")),
              CodeMap{});
}

TEST(ToUnicodeCmap, RefusesMoreCodesThanTheLimit) {
    const std::string full = "beginbfrange <0000> <FFFF> <0041> endbfrange\n";
    // 0000 to FFFF is 65,536 codes, exactly the limit, which is therefore still allowed.
    EXPECT_EQ(ok(parse_to_unicode_cmap(full)).size(), TO_UNICODE_CODE_LIMIT);
    // The repeat names no new code, so the limit counts definitions and not distinct codes.
    const Result<CodeMap> twice = parse_to_unicode_cmap(full + full);
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().to_string(),
              fmt::format("Invalid input: ToUnicode map defines more than {} codes\n",
                          TO_UNICODE_CODE_LIMIT));
}

TEST(ToUnicodeCmap, CountsTheBytesOfEveryCodesTextAgainstTheBudget) {
    // 65,536 copies of a 2 KiB destination would hold 128 MiB.
    const std::string program =
        "beginbfrange <0000> <FFFF> <" + std::string(4096, '4') + "> endbfrange";
    DocumentBudget budget;
    const Result<CodeMap> map = parse_to_unicode_cmap(program, budget);
    ASSERT_FALSE(map.has_value());
    EXPECT_TRUE(is_document_limit_error(map.error()));
    EXPECT_EQ(map.error().to_string(),
              "the document passes its limit of 64 MiB of decoded font maps\n");
    // A document's maps share one allowance.
    DocumentBudget small(DocumentLimits{.map_bytes = 200});
    EXPECT_TRUE(parse_to_unicode_cmap("beginbfchar <01> <0041> endbfchar", small).has_value());
    EXPECT_TRUE(parse_to_unicode_cmap("beginbfchar <01> <0041> endbfchar", small).has_value());
    // Five codes hold only five bytes of text in all, far below 200, so an entry is charged more
    // than its text.
    EXPECT_FALSE(parse_to_unicode_cmap("beginbfchar <01> <0041> <02> <0042> <03> <0043> "
                                       "endbfchar",
                                       small)
                     .has_value());
}

}  // namespace
}  // namespace razuvod::rag
