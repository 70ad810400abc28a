/*
 * Parses an object with a repeated member, turns the failure into an error stack, and checks that
 * the json::ReadError can still be taken out of it with its kind, text and position.
 */
#include <gtest/gtest.h>

#include "error_stack/intake.hpp"
#include "json/read_error.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace razuvod {
namespace {

// A failed read enters a stack like any foreign error and keeps its type and position.
TEST(JsonReadErrorTest, AFailedReadBecomesTheRootOfAStack) {
    const Result<json::Tree> result = to_error_stack(json::parse(R"({"a":1,"a":2})"));
    ASSERT_FALSE(result.has_value());
    const auto* root = downcast<json::ReadError>(result.error().error());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind, json::ReadErrorKind::DuplicateMember);
    // The second `"a"` starts at offset 7, after the seven characters `{"a":1,`; columns count
    // from 1, which gives column 8.
    EXPECT_EQ(root->to_string(), "duplicate field `a` at line 1 column 8");
    EXPECT_EQ(result.error().error().to_string(), root->to_string());
    EXPECT_EQ(root->debug_string(),
              "ReadError { kind: DuplicateMember, message: \"duplicate field `a`\", position: "
              "Some(TextPosition { offset: 7, line: 1, column: 8 }) }");
    EXPECT_EQ(
        json::missing_field("path").debug_string(),
        "ReadError { kind: MissingField, message: \"missing field `path`\", position: None }");
}

}  // namespace
}  // namespace razuvod
