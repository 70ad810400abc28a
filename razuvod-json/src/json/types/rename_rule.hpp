#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace razuvod::json {

// A rule that turns declared names into JSON names, for both writing and reading. Field names
// are declared in snake_case, variant names in PascalCase; each rule knows both.
enum class RenameRule : std::uint8_t {
    None,
    LowerCase,           // "lowercase"
    UpperCase,           // "UPPERCASE"
    PascalCase,          // "PascalCase"
    CamelCase,           // "camelCase"
    SnakeCase,           // "snake_case"
    ScreamingSnakeCase,  // "SCREAMING_SNAKE_CASE"
    KebabCase,           // "kebab-case"
    ScreamingKebabCase,  // "SCREAMING-KEBAB-CASE"
};

// `sample_rate` under CamelCase gives "sampleRate".
std::string rename_field(RenameRule rule, std::string_view snake_case_name);

// `MeetingRecord` under CamelCase gives "meetingRecord"; under SnakeCase "meeting_record".
std::string rename_variant(RenameRule rule, std::string_view pascal_case_name);

}  // namespace razuvod::json
