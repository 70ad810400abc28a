/*
 * Checks how native values become Tree nodes and how a Tree prints as compact JSON. Input that
 * JSON cannot hold is replaced, not reported: non-finite numbers turn into null, and ill-formed
 * UTF-8 into U+FFFD.
 */
#include "json/tree.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace razuvod::json {
namespace {

TEST(TreeTest, FloatValuesPrintAsTheFloatsShortestText) {
    // Widened to double first, 0.1f would print as 0.10000000149011612; a float has to give `0.1`.
    EXPECT_EQ(to_compact_text(number_value(0.1f)), "0.1");
    EXPECT_EQ(to_compact_text(number_value(-2.75f)), "-2.75");
    EXPECT_EQ(to_compact_text(number_value(0.1)), "0.1");
}

TEST(TreeTest, NonFiniteNumbersBecomeNull) {
    EXPECT_TRUE(number_value(std::numeric_limits<float>::quiet_NaN()).is_null());
    EXPECT_TRUE(number_value(std::numeric_limits<float>::infinity()).is_null());
    EXPECT_TRUE(number_value(-std::numeric_limits<double>::infinity()).is_null());
}

TEST(TreeTest, StringValuesRepairIllFormedUtf8) {
    EXPECT_EQ(string_value("a\xFF").get<std::string>(), "a\xEF\xBF\xBD");
    EXPECT_EQ(string_value("文字").get<std::string>(), "文字");
}

TEST(TreeTest, CompactTextListsMembersByKeyAndKeepsUtf8Raw) {
    Tree error = Tree::object();
    error["type"] = "NotFound";
    error["details"] = string_value("話者 \"A\"");
    EXPECT_EQ(to_compact_text(error), R"({"details":"話者 \"A\"","type":"NotFound"})");
}

TEST(TreeTest, CompactTextNeverThrowsOnIllFormedUtf8) {
    // Built without `string_value`, so the bad byte is still in the tree when printing starts.
    const Tree raw = std::string("bad \xFF");
    EXPECT_EQ(to_compact_text(raw), "\"bad \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace razuvod::json
