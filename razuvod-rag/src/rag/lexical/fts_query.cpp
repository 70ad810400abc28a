/*
 * Builds an FTS5 query from free text in one pass, opening a quoted string at each term's first
 * character and closing it at white space.
 */
#include "rag/lexical/fts_query.hpp"

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {

std::string escape_user_query(std::string_view text) {
    std::string query;
    bool in_term = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        if (utf8::is_white_space(c.value)) {
            if (in_term) {
                query += '"';
                in_term = false;
            }
        } else {
            if (!in_term) {
                // The query is empty only before the first term, so OR never leads.
                query += query.empty() ? "\"" : " OR \"";
                in_term = true;
            }
            const std::string_view bytes = text.substr(pos, c.length);
            query += bytes;
            if (bytes == "\"") {
                // Doubling keeps the string open: a"b becomes "a""b".
                query += '"';
            }
        }
        pos += c.length;
    }
    if (in_term) {
        query += '"';
    }
    return query;
}

}  // namespace razuvod::rag
