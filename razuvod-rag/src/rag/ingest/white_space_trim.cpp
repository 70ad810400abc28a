/*
 * Strips Unicode white space from both ends in one forward pass and returns a view into the
 * caller's text, without copying.
 */
#include "rag/ingest/white_space_trim.hpp"

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = 0;
    std::size_t end = 0;  // past the last character that is not white space
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Decoded c = utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart);
        const bool white = c.well_formed && utf8::is_white_space(c.value);
        if (!white) {
            // end is 0 until the first kept character, so start is set once.
            if (end == 0) {
                start = pos;
            }
            end = pos + c.length;
        }
        pos += c.length;
    }
    return end == 0 ? std::string_view() : text.substr(start, end - start);
}

}  // namespace razuvod::rag
