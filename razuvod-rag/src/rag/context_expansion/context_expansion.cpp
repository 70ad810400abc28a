/*
 * Widens a search hit to the text of neighbouring chunks. Merging collects the chunks that have a
 * character range, sorts them by start and joins them into one text with one range; applying then
 * puts that result on a hit if it fits the budget. Positions count characters, not bytes, so
 * cutting and counting both decode UTF-8 under the same rule.
 */
#include "rag/context_expansion/context_expansion.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utf8/utf8.hpp"

namespace razuvod::rag {
namespace {

constexpr auto DECODE_RULE = utf8::IllFormed::MaximalSubpart;

// The locator kinds with char_start and char_end. A new kind with a range must be added here, or
// its chunks are skipped in merging.
template <class L>
constexpr bool has_char_span =
    std::is_same_v<L, locator::TextSpan> || std::is_same_v<L, locator::PdfPageTextSpan> ||
    std::is_same_v<L, locator::DocxParagraphTextSpan>;

struct SpannedText {
    std::size_t start;
    std::size_t end;
    std::string_view text;
};

// The returned view points into the item's text, so the item must outlive it.
std::optional<SpannedText> spanned_text(const IndexedItem& item) {
    return std::visit(
        [&](const auto& located) -> std::optional<SpannedText> {
            if constexpr (has_char_span<std::decay_t<decltype(located)>>) {
                return SpannedText{located.char_start, located.char_end, item.text};
            } else {
                return std::nullopt;
            }
        },
        item.reference.locator);
}

// The text after its first `count` characters (empty when it has no more).
std::string_view without_first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (; count > 0 && pos < text.size(); --count) {
        pos += utf8::decode_at(text, pos, DECODE_RULE).length;
    }
    return text.substr(pos);
}

}  // namespace

ReferenceLocator with_char_span(const ReferenceLocator& locator, std::size_t start,
                                std::size_t end) {
    return std::visit(
        [&](auto located) -> ReferenceLocator {
            if constexpr (has_char_span<decltype(located)>) {
                located.char_start = start;
                located.char_end = end;
            }
            return located;
        },
        locator);
}

std::optional<MergedChunks> merge_chunk_texts(std::span<const IndexedItem> items) {
    std::vector<SpannedText> pieces;
    for (const IndexedItem& item : items) {
        if (auto piece = spanned_text(item)) {
            pieces.push_back(*piece);
        }
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    // Stable, so chunks with the same start keep their input order.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const SpannedText& a, const SpannedText& b) { return a.start < b.start; });

    MergedChunks merged{std::string(pieces.front().text), pieces.front().start, pieces.front().end};
    for (const SpannedText& piece : std::span(pieces).subspan(1)) {
        // Overlap: after [0, 10), a chunk [6, 14) loses its first 10 - 6 = 4 characters and the
        // end moves to 14. A chunk [2, 5) lying inside would lose 8, more than it has, so it adds
        // nothing and the maximum keeps the end at 10.
        if (piece.start < merged.char_end) {
            merged.text += without_first_chars(piece.text, merged.char_end - piece.start);
            merged.char_end = std::max(merged.char_end, piece.end);
        } else {
            // After an end of 10, a chunk starting at 10 is joined directly, and one starting at
            // 12 gets a line feed first.
            if (piece.start > merged.char_end) {
                merged.text += '\n';
            }
            merged.text += piece.text;
            merged.char_end = piece.end;
        }
    }
    return merged;
}

void apply_expansion_if_within_budget(Hit& hit, std::optional<MergedChunks> merge,
                                      std::size_t max_chars) {
    // A text of exactly max_chars still fits. Line feeds put in for gaps count too.
    if (!merge || utf8::character_count(merge->text, DECODE_RULE) > max_chars) {
        return;
    }
    hit.reference.locator =
        with_char_span(hit.reference.locator, merge->char_start, merge->char_end);
    hit.text = std::move(merge->text);
}

}  // namespace razuvod::rag
