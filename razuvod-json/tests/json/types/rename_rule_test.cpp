/*
 * Checks how a RenameRule turns C++ field and variant names into JSON names. Fields start from
 * snake_case and variants from PascalCase, so the two tables run the same nine rules over
 * differently marked word boundaries. A compile-time check at the end builds a key through
 * `append_renamed_field`.
 */
#include "json/types/rename_rule.hpp"

#include <gtest/gtest.h>

namespace razuvod::json {
namespace {

// For fields, LowerCase keeps the underscores, and UpperCase gives the same text as
// ScreamingSnakeCase.
TEST(RenameRuleTest, RenamesSnakeCaseFields) {
    const struct {
        RenameRule rule;
        std::string_view json;
    } cases[] = {
        {RenameRule::None, "changed_transcript_ids"},
        {RenameRule::LowerCase, "changed_transcript_ids"},
        {RenameRule::UpperCase, "CHANGED_TRANSCRIPT_IDS"},
        {RenameRule::PascalCase, "ChangedTranscriptIds"},
        {RenameRule::CamelCase, "changedTranscriptIds"},
        {RenameRule::SnakeCase, "changed_transcript_ids"},
        {RenameRule::ScreamingSnakeCase, "CHANGED_TRANSCRIPT_IDS"},
        {RenameRule::KebabCase, "changed-transcript-ids"},
        {RenameRule::ScreamingKebabCase, "CHANGED-TRANSCRIPT-IDS"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rename_field(c.rule, "changed_transcript_ids"), c.json);
    }
    EXPECT_EQ(rename_field(RenameRule::CamelCase, "name"), "name");
}

// Here UpperCase and ScreamingSnakeCase part ways: a variant name has no underscores to keep, so
// `MEETINGRECORD` differs from `MEETING_RECORD`.
TEST(RenameRuleTest, RenamesPascalCaseVariants) {
    const struct {
        RenameRule rule;
        std::string_view json;
    } cases[] = {
        {RenameRule::None, "MeetingRecord"},
        {RenameRule::LowerCase, "meetingrecord"},
        {RenameRule::UpperCase, "MEETINGRECORD"},
        {RenameRule::PascalCase, "MeetingRecord"},
        {RenameRule::CamelCase, "meetingRecord"},
        {RenameRule::SnakeCase, "meeting_record"},
        {RenameRule::ScreamingSnakeCase, "MEETING_RECORD"},
        {RenameRule::KebabCase, "meeting-record"},
        {RenameRule::ScreamingKebabCase, "MEETING-RECORD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rename_variant(c.rule, "MeetingRecord"), c.json);
    }
}

// The forms make their keys at compile time with the same rules.
struct Fixed {
    char chars[32]{};
    std::size_t size = 0;
    // Adds no terminator of its own, so the length comes from `size`. The key below takes 20 of
    // the 32 characters; during constant evaluation, a write past the array would stop the build.
    constexpr void push_back(char c) { chars[size++] = c; }
};
constexpr Fixed CAMEL_CASE_KEY = [] {
    Fixed key;
    append_renamed_field(RenameRule::CamelCase, "changed_transcript_ids", key);
    return key;
}();
static_assert(std::string_view(CAMEL_CASE_KEY.chars, CAMEL_CASE_KEY.size) ==
              "changedTranscriptIds");

}  // namespace
}  // namespace razuvod::json
