/*
 * Shortens hit texts by counting decoded characters instead of bytes, and narrows a hit's
 * character range along with its text, so the stored reference covers what was kept.
 */
#include "rag_chat/retrieval/hit_text_budget.hpp"

#include <string_view>
#include <variant>

#include "rag/context_expansion/context_expansion.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace locator = razuvod::rag::locator;

// The byte length of the first `chars` characters of `text`; none when it has no more.
std::optional<std::size_t> prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t at = 0;
    for (std::size_t counted = 0; counted < chars; ++counted) {
        if (at >= text.size()) {
            return std::nullopt;
        }
        // Each ill-formed run counts as one character and is stepped over whole, so the cut never
        // lands inside a well-formed one.
        at += utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart).length;
    }
    // A text that ends exactly at the count is not longer: "abc" gives none for 3 and 2 for 2.
    return at < text.size() ? std::optional(at) : std::nullopt;
}

}  // namespace

std::optional<std::size_t> char_span_start(const razuvod::rag::ReferenceLocator& at) {
    if (const auto* span = std::get_if<locator::TextSpan>(&at)) {
        return span->char_start;
    }
    if (const auto* span = std::get_if<locator::PdfPageTextSpan>(&at)) {
        return span->char_start;
    }
    if (const auto* span = std::get_if<locator::DocxParagraphTextSpan>(&at)) {
        return span->char_start;
    }
    return std::nullopt;
}

void cut_hit_texts(std::vector<razuvod::rag::Hit>& hits, std::size_t max_chars) {
    if (max_chars == 0) {
        return;
    }
    for (razuvod::rag::Hit& hit : hits) {
        const std::optional<std::size_t> cut = prefix_bytes(hit.text, max_chars);
        if (!cut) {
            continue;
        }
        hit.text.resize(*cut);
        // A range starting at 100 with a `max_chars` of 50 becomes 100 to 150; a locator without a
        // range stays as it is.
        if (const std::optional<std::size_t> start = char_span_start(hit.reference.locator)) {
            hit.reference.locator = razuvod::rag::with_char_span(
                hit.reference.locator, *start, *start + max_chars);
        }
    }
}

}  // namespace razuvod::app::rag_chat::retrieval
