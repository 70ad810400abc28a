#pragma once

#include <string>
#include <string_view>

namespace razuvod::rag {

// The full-text query for a user's text, parsing none of its syntax: every white-space-separated
// term becomes a quoted string (a quote inside doubled), the terms joined by OR. The index's
// tokenizer then splits each term; a term of several tokens matches only where they stand next
// to each other in that order. Empty for a text of white space only.
//     a+b title:foo  ->  "a+b" OR "title:foo"
std::string escape_user_query(std::string_view text);

}  // namespace razuvod::rag
