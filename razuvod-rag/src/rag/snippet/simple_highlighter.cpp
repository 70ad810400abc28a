/*
 * Builds an HTML snippet by segmenting the query and the chunk text into morphemes and turning the
 * chunk's morphemes that equal a query term into byte ranges. A window around the first range is
 * then written out with the ranges in bold; without a match, the start of the text is returned
 * instead. Offsets are bytes of the raw text, and escaping happens only as output is produced, so
 * the ranges stay valid.
 */
#include "rag/snippet/simple_highlighter.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "mecab/analyser.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"

namespace razuvod::rag {
namespace {

constexpr std::string_view ELLIPSIS = "...";

struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::size_t next_char(std::string_view text, std::size_t pos) {
    return pos + utf8::decode_at(text, pos, utf8::IllFormed::MaximalSubpart).length;
}

// The last character boundary at or before `pos`.
std::size_t boundary_at_or_before(std::string_view text, std::size_t pos) {
    std::size_t boundary = 0;
    // Characters are decoded from the start of the text. With three-byte characters and pos 4, the
    // walk visits 0 and 3 and stops at 6, so the answer is 3.
    for (std::size_t at = 0; at <= pos && at < text.size(); at = next_char(text, at)) {
        boundary = at;
    }
    return pos >= text.size() ? text.size() : boundary;
}

// The first character boundary at or after `pos`; the text's end when none.
std::size_t boundary_at_or_after(std::string_view text, std::size_t pos) {
    std::size_t at = 0;
    // With three-byte characters and pos 4, this steps 0, 3, 6 and answers 6.
    while (at < pos && at < text.size()) {
        at = next_char(text, at);
    }
    return std::min(at, text.size());
}

void append_escaped(std::string& out, std::string_view text) {
    // Going byte by byte is enough: the five escaped characters are ASCII and never occur inside a
    // multi-byte UTF-8 character.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    append_escaped(out, text);
    return out;
}

// The marked window around the first match; `matches` in text order, not empty.
std::string mark_window(std::string_view text, const std::vector<ByteRange>& matches) {
    const std::size_t first = matches.front().begin;
    // The inner min keeps the unsigned subtraction from wrapping: a match at byte 25 starts the
    // window at 0, one at byte 90 at 50 or the boundary before it.
    const std::size_t begin = boundary_at_or_before(
        text, std::min(first - std::min(first, SimpleHighlighter::BYTES_BEFORE_MATCH),
                       text.size()));
    const std::size_t end = boundary_at_or_after(
        text, std::min(first + SimpleHighlighter::BYTES_FROM_MATCH, text.size()));

    std::string out;
    if (begin > 0) {
        out += ELLIPSIS;
    }
    std::size_t cursor = begin;
    for (const ByteRange& match : matches) {
        if (cursor >= end) {
            break;
        }
        if (match.begin >= end || match.end <= begin) {
            continue;
        }
        if (match.begin > cursor) {
            append_escaped(out, text.substr(cursor, match.begin - cursor));
            cursor = match.begin;
        }
        // A match that crosses the window's end is marked only up to it: 96 to 105 with an end of
        // 100 marks 96 to 100.
        const std::size_t mark_end = std::min(match.end, end);
        if (mark_end > cursor) {
            out += "<b>";
            append_escaped(out, text.substr(cursor, mark_end - cursor));
            out += "</b>";
        }
        // The cursor may pass the window's end here, which ends the loop and leaves no tail to
        // append.
        cursor = std::max(cursor, match.end);
    }
    if (cursor < end) {
        append_escaped(out, text.substr(cursor, end - cursor));
    }
    if (end < text.size()) {
        out += ELLIPSIS;
    }
    return out;
}

}  // namespace

Result<std::shared_ptr<SimpleHighlighter>> SimpleHighlighter::create(Location where) {
    return std::make_shared<SimpleHighlighter>(RZ_TRY_AT(where, open_unidic_analyser(where)));
}

std::string SimpleHighlighter::truncate(std::string_view text) {
    if (text.size() <= TRUNCATED_BYTES) {
        return std::string(text);
    }
    // The cut can lie past the limit: three-byte characters give 102 bytes before the ellipsis.
    std::string out(text.substr(0, boundary_at_or_after(text, TRUNCATED_BYTES)));
    out += ELLIPSIS;
    return out;
}

Result<std::string> SimpleHighlighter::generate(std::string_view chunk_text,
                                                std::string_view query) {
    const std::vector<mecab::Morpheme> query_morphemes = RZ_TRY(analyser_->segment(query));
    // The set holds views, so the query and its morphemes must outlive it.
    std::unordered_set<std::string_view> terms;
    for (const mecab::Morpheme& morpheme : query_morphemes) {
        if (utf8::character_count(morpheme.surface, utf8::IllFormed::MaximalSubpart) >= 2) {
            terms.insert(morpheme.surface);
        }
    }
    // A one-character query still marks the morphemes equal to it.
    const std::string_view trimmed = utf8::trim_white_space(query);
    if (!trimmed.empty()) {
        terms.insert(trimmed);
    }
    if (terms.empty()) {
        // Truncation comes before escaping, so the cut cannot split an entity.
        return escaped(truncate(chunk_text));
    }

    std::vector<ByteRange> matches;
    for (const mecab::Morpheme& morpheme : RZ_TRY(analyser_->segment(chunk_text))) {
        if (terms.contains(morpheme.surface)) {
            matches.push_back({morpheme.begin, morpheme.begin + morpheme.surface.size()});
        }
    }
    // Words that the text holds only inside a longer morpheme: the query as written.
    if (matches.empty() && query_morphemes.size() != 1) {
        // Only the first occurrence is marked. A query that is a single morpheme does not reach
        // this search, so it is not marked inside a longer word.
        const std::size_t at = chunk_text.find(trimmed);
        if (at != std::string_view::npos) {
            matches.push_back({at, at + trimmed.size()});
        }
    }
    if (matches.empty()) {
        return escaped(truncate(chunk_text));
    }
    return mark_window(chunk_text, matches);
}

}  // namespace razuvod::rag
