/*
 * Wraps text in % wildcards, putting a backslash before each %, _ or backslash in it: 5% becomes
 * %5\%%.
 */
#include "sqlite/like_pattern.hpp"

namespace razuvod::sqlite {

std::string like_contains_pattern(std::string_view text) {
    constexpr char ESCAPE = '\\';
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == ESCAPE) {
            pattern += ESCAPE;
        }
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace razuvod::sqlite
