/*
 * Collects the text of an XML fragment by searching for text elements instead of parsing it. Each
 * round finds an opening tag, takes what lies between it and the next closing tag, decodes the
 * entities and resumes after that closing tag. A tag that is cut short or never closed ends the
 * search, and the text gathered before it is still returned.
 */
#include <array>
#include <utility>

#include "rag/ingest/docx/docx_extraction.hpp"

namespace razuvod::rag::ingest {
namespace {

constexpr std::string_view TEXT_START = "<w:t";
constexpr std::string_view TEXT_END = "</w:t>";

// No reference here is a prefix of another, so at most one matches at a given position and their
// order does not matter.
constexpr std::array<std::pair<std::string_view, char>, 5> PREDEFINED_ENTITIES{{
    {"&amp;", '&'},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};

// One left-to-right pass, so "&amp;lt;" becomes "&lt;" and stays so.
void append_decoded_text(std::string& out, std::string_view content) {
    std::size_t i = 0;
    while (i < content.size()) {
        bool decoded = false;
        if (content[i] == '&') {
            for (const auto& [reference, character] : PREDEFINED_ENTITIES) {
                if (content.substr(i).starts_with(reference)) {
                    out += character;
                    i += reference.size();
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) {
            out += content[i];
            ++i;
        }
    }
}

bool ends_text_tag_name(char c) {
    return c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The next "<w:t" that is a text element's start, not the start of w:tab, w:tbl, w:tc or w:tr.
std::size_t find_text_start(std::string_view fragment, std::size_t from) {
    for (std::size_t at = fragment.find(TEXT_START, from); at != std::string_view::npos;
         at = fragment.find(TEXT_START, at + 1)) {
        // In "<w:tab/>" the next character is "a", so the search moves on. A match at the very end
        // of the fragment is passed over too, as no character is left to judge it by.
        const std::size_t next = at + TEXT_START.size();
        if (next < fragment.size() && ends_text_tag_name(fragment[next])) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::string extract_run_text(std::string_view fragment) {
    std::string out;
    std::size_t q = 0;
    for (;;) {
        const std::size_t start = find_text_start(fragment, q);
        if (start == std::string_view::npos) {
            return out;
        }
        // The opening tag may carry attributes, such as xml:space="preserve", so its content has
        // no fixed offset from `start`.
        const std::size_t tag_end = fragment.find('>', start);
        if (tag_end == std::string_view::npos) {
            return out;
        }
        const std::size_t content_start = tag_end + 1;
        const std::size_t content_end = fragment.find(TEXT_END, content_start);
        if (content_end == std::string_view::npos) {
            return out;
        }
        // Runs of one paragraph are always parted by a space, even inside a split word.
        if (!out.empty()) {
            // The test looks at the output so far, so empty elements at the front add no space,
            // while one after some text does: "a", "", "b" gives "a", two spaces, "b".
            out += ' ';
        }
        append_decoded_text(out, fragment.substr(content_start, content_end - content_start));
        q = content_end + TEXT_END.size();
    }
}

}  // namespace razuvod::rag::ingest
