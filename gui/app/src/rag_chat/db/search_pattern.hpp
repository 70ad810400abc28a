#pragma once

#include <optional>
#include <string>

namespace razuvod::app::rag_chat::db {

// The LIKE pattern of a list's search text: the text trimmed of Unicode white space, matched
// literally anywhere (under sqlite::LIKE_ESCAPE_CLAUSE); none when nothing is left to search.
std::optional<std::string> search_pattern(const std::optional<std::string>& search);

}  // namespace razuvod::app::rag_chat::db
