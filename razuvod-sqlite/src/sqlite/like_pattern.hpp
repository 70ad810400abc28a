#pragma once

#include <string>
#include <string_view>

namespace razuvod::sqlite {

// The clause a LIKE over a like_contains_pattern carries, with its leading space.
inline constexpr std::string_view LIKE_ESCAPE_CLAUSE = " ESCAPE '\\'";

// "%text%" with the wildcards "%" and "_" and the escape character "\" of the text escaped, so
// that under LIKE_ESCAPE_CLAUSE it matches the text literally anywhere in a value.
std::string like_contains_pattern(std::string_view text);

}  // namespace razuvod::sqlite
