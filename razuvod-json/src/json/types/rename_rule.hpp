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

namespace detail {

// Declared names are ASCII identifiers: the letters change case without a locale.
constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

}  // namespace detail

// Appends `name` renamed by `rule` to `out`, anything with push_back(char): a std::string, or a
// buffer of a constant the forms make at compile time. A field name is declared in snake_case.
template <class Out>
constexpr void append_renamed_field(RenameRule rule, std::string_view name, Out& out) {
    using detail::lower;
    using detail::upper;
    bool capitalise = true;
    bool first = true;
    for (const char c : name) {
        switch (rule) {
            case RenameRule::None:
            case RenameRule::LowerCase:
            case RenameRule::SnakeCase:
                out.push_back(c);
                break;
            case RenameRule::UpperCase:
            case RenameRule::ScreamingSnakeCase:
                out.push_back(upper(c));
                break;
            case RenameRule::PascalCase:
            case RenameRule::CamelCase:
                // Each underscore dropped and the letter after it capitalised; camelCase keeps
                // the first letter small.
                if (c == '_') {
                    capitalise = true;
                    continue;
                }
                if (first && rule == RenameRule::CamelCase) {
                    out.push_back(lower(capitalise ? upper(c) : c));
                } else {
                    out.push_back(capitalise ? upper(c) : c);
                }
                capitalise = false;
                break;
            case RenameRule::KebabCase:
                out.push_back(c == '_' ? '-' : c);
                break;
            case RenameRule::ScreamingKebabCase:
                out.push_back(c == '_' ? '-' : upper(c));
                break;
        }
        first = false;
    }
}

// The same for a variant name, declared in PascalCase.
template <class Out>
constexpr void append_renamed_variant(RenameRule rule, std::string_view name, Out& out) {
    using detail::is_upper;
    using detail::lower;
    using detail::upper;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // The snake forms put a separator before every capital but the first.
        const bool separated = i > 0 && is_upper(c);
        switch (rule) {
            case RenameRule::None:
            case RenameRule::PascalCase:
                out.push_back(c);
                break;
            case RenameRule::LowerCase:
                out.push_back(lower(c));
                break;
            case RenameRule::UpperCase:
                out.push_back(upper(c));
                break;
            case RenameRule::CamelCase:
                out.push_back(i == 0 ? lower(c) : c);
                break;
            case RenameRule::SnakeCase:
            case RenameRule::ScreamingSnakeCase: {
                if (separated) {
                    out.push_back('_');
                }
                out.push_back(rule == RenameRule::SnakeCase ? lower(c) : upper(c));
                break;
            }
            case RenameRule::KebabCase:
            case RenameRule::ScreamingKebabCase: {
                // Every underscore becomes a hyphen, a declared one too.
                if (separated) {
                    out.push_back('-');
                }
                const char cased = rule == RenameRule::KebabCase ? lower(c) : upper(c);
                out.push_back(cased == '_' ? '-' : cased);
                break;
            }
        }
    }
}

// `sample_rate` under CamelCase gives "sampleRate".
inline std::string rename_field(RenameRule rule, std::string_view snake_case_name) {
    std::string out;
    append_renamed_field(rule, snake_case_name, out);
    return out;
}

// `MeetingRecord` under CamelCase gives "meetingRecord"; under SnakeCase "meeting_record".
inline std::string rename_variant(RenameRule rule, std::string_view pascal_case_name) {
    std::string out;
    append_renamed_variant(rule, pascal_case_name, out);
    return out;
}

}  // namespace razuvod::json
