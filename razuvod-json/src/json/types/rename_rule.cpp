/*
 * Turns a declared name into its JSON name by chaining small string passes: a change of case, a
 * split at capitals, a join at underscores and a swap of underscores for another character.
 * rename_field starts from snake_case and rename_variant from PascalCase, so one rule takes a
 * different route in each. The kebab forms are made last, from the finished snake form. No state
 * is shared, and each call returns a new string.
 */
#include "json/types/rename_rule.hpp"

#include <cctype>

namespace razuvod::json {
namespace {

char lower(char c) {
    // The cast comes first because std::tolower is undefined for a negative argument other than
    // EOF, and a plain char may be negative for a non-ASCII byte.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool is_upper(char c) {
    return std::isupper(static_cast<unsigned char>(c)) != 0;
}

std::string all_lower(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = lower(c);
    }
    return out;
}

std::string all_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = upper(c);
    }
    return out;
}

std::string replace_underscores(std::string text, char with) {
    for (char& c : text) {
        if (c == '_') {
            c = with;
        }
    }
    return text;
}

// snake_case to PascalCase: drop each underscore and capitalise the letter after it.
std::string snake_to_pascal(std::string_view name) {
    std::string out;
    // Starts true so that the first letter is raised as well: "sample_rate" gives "SampleRate".
    bool capitalise = true;
    for (const char c : name) {
        if (c == '_') {
            capitalise = true;
            // Repeated or trailing underscores leave nothing behind: "a__b" gives "AB".
            continue;
        }
        out.push_back(capitalise ? upper(c) : c);
        capitalise = false;
    }
    return out;
}

// PascalCase to snake_case: an underscore before every capital but the first, all lower case.
std::string pascal_to_snake(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Without the test on i, "Log" would become "_log". Capitals in a row are split one by
        // one: "HTTPLog" gives "h_t_t_p_log".
        if (i > 0 && is_upper(name[i])) {
            out.push_back('_');
        }
        out.push_back(lower(name[i]));
    }
    return out;
}

std::string first_lower(std::string text) {
    if (!text.empty()) {
        text[0] = lower(text[0]);
    }
    return text;
}

}  // namespace

std::string rename_field(RenameRule rule, std::string_view name) {
    switch (rule) {
        case RenameRule::None:
        case RenameRule::LowerCase:
        case RenameRule::SnakeCase:
            // A snake_case field already has the right form, and the underscores stay under
            // LowerCase too.
            return std::string(name);
        case RenameRule::UpperCase:
        case RenameRule::ScreamingSnakeCase:
            return all_upper(name);
        case RenameRule::PascalCase:
            return snake_to_pascal(name);
        case RenameRule::CamelCase:
            return first_lower(snake_to_pascal(name));
        case RenameRule::KebabCase:
            return replace_underscores(std::string(name), '-');
        case RenameRule::ScreamingKebabCase:
            return replace_underscores(all_upper(name), '-');
    }
    return std::string(name);
}

std::string rename_variant(RenameRule rule, std::string_view name) {
    switch (rule) {
        case RenameRule::None:
        case RenameRule::PascalCase:
            return std::string(name);
        case RenameRule::LowerCase:
            return all_lower(name);
        case RenameRule::UpperCase:
            return all_upper(name);
        case RenameRule::CamelCase:
            return first_lower(std::string(name));
        case RenameRule::SnakeCase:
            return pascal_to_snake(name);
        case RenameRule::ScreamingSnakeCase:
            // The split has to run before the upper-casing, since it finds word starts by their
            // capitals. In the other order each letter would count as a word.
            return all_upper(pascal_to_snake(name));
        case RenameRule::KebabCase:
            return replace_underscores(pascal_to_snake(name), '-');
        case RenameRule::ScreamingKebabCase:
            return replace_underscores(all_upper(pascal_to_snake(name)), '-');
    }
    return std::string(name);
}

}  // namespace razuvod::json
