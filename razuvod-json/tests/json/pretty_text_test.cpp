/*
 * Feeds pretty_text one compact JSON document and compares the complete result, so the two-space
 * indentation and every line break are pinned.
 */
#include "json/pretty_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace razuvod::json {
namespace {

TEST(PrettyTextTest, LaysOutNestedValuesAndKeepsEmptyOnesAndStringsWhole) {
    // The string under `k` holds brackets, a colon, an escaped quote and a backslash, none of
    // which may start a new line.
    const std::string compact =
        R"({"a":1,"b":[],"c":{},"d":["x,y",{"k":"{[:]}\"\\"}],"e":{"f":null}})";
    EXPECT_EQ(pretty_text(compact),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [],\n"
              "  \"c\": {},\n"
              "  \"d\": [\n"
              "    \"x,y\",\n"
              "    {\n"
              "      \"k\": \"{[:]}\\\"\\\\\"\n"
              "    }\n"
              "  ],\n"
              "  \"e\": {\n"
              "    \"f\": null\n"
              "  }\n"
              "}");
}

}  // namespace
}  // namespace razuvod::json
