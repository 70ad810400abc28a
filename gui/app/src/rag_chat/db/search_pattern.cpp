/*
 * Trims the search text and turns the rest into a LIKE pattern, so that a missing text and a blank
 * one both mean no filter.
 */
#include "rag_chat/db/search_pattern.hpp"

#include "sqlite/like_pattern.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::app::rag_chat::db {

std::optional<std::string> search_pattern(const std::optional<std::string>& search) {
    if (!search) {
        return std::nullopt;
    }
    const std::string_view trimmed = utf8::trim_white_space(*search);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return sqlite::like_contains_pattern(trimmed);
}

}  // namespace razuvod::app::rag_chat::db
