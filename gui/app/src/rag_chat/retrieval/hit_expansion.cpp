/*
 * Replaces the text of search hits with more of the documents they came from. The entry for a root
 * returns early when nothing is to be widened; otherwise it opens the item store and dispatches on
 * the configured strategy. Both ways of widening draw on one per-call cache of ordered chunks, so
 * several hits in a document share a single read. A read error gives up the whole expansion, and
 * the root's entry then falls back to the hits it kept.
 */
#include "rag_chat/retrieval/hit_expansion.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "rag/context_expansion/context_expansion.hpp"
#include "rag_chat/retrieval/hit_text_budget.hpp"
#include "rag_chat/retrieval/log_target.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

namespace expansion = razuvod::rag::expansion;
using razuvod::rag::Hit;
using razuvod::rag::IndexedItem;

constexpr std::string_view MERGED_PARENT_SUFFIX = "::merged-parent";

// The start of an item's character span; none for a locator without one.
std::optional<std::size_t> span_start(const IndexedItem& item) {
    return char_span_start(item.reference.locator);
}

// Counts decoded characters rather than bytes, so a text of two three-byte characters counts as 2,
// not 6. Each ill-formed piece counts as one.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count) {
        at += utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart).length;
    }
    return count;
}

// Each document's chunks, read once and ordered by their start, those without a span first.
class DocumentChunks {
  public:
    explicit DocumentChunks(razuvod::rag::SqliteItemMetadataStore& store) : store_(store) {}

    // The returned pointer stays good while other documents are added, because std::map doesn't
    // move its nodes; it lives as long as this cache. A failed read returns before the emplace, so
    // nothing is cached for that document.
    Result<const std::vector<IndexedItem>*> of(const std::string& doc_id, Location where) {
        auto found = documents_.find(doc_id);
        if (found == documents_.end()) {
            std::vector<IndexedItem> items = RZ_TRY_AT(where, store_.get_items_by_doc_id(doc_id));
            // An empty optional compares below any value, and the stable sort keeps the store's
            // order among chunks with equal starts.
            std::ranges::stable_sort(items, [](const IndexedItem& a, const IndexedItem& b) {
                return span_start(a) < span_start(b);
            });
            found = documents_.emplace(doc_id, std::move(items)).first;
        }
        return &found->second;
    }

  private:
    razuvod::rag::SqliteItemMetadataStore& store_;
    std::map<std::string, std::vector<IndexedItem>> documents_;
};

// Neighbors (a window around the hit's chunk) and FullParent (every chunk).
Result<std::vector<Hit>> widen_each(std::vector<Hit> hits, DocumentChunks& chunks,
                                    std::optional<expansion::Neighbors> window,
                                    std::size_t max_chars, Location where) {
    for (Hit& hit : hits) {
        const std::vector<IndexedItem>& items = *RZ_TRY_AT(where, chunks.of(hit.doc_id, where));
        const auto own = std::ranges::find(items, hit.chunk_id, &IndexedItem::item_id);
        if (own == items.end()) {
            continue;
        }
        auto first = items.begin();
        auto last = items.end();
        if (window) {
            // Both sides are clamped to the document so the iterators can't leave it. With 5
            // chunks, the hit at index 1, before = 2 and after = 1, first moves back min(2, 1) = 1
            // and last lands on index 3, giving chunks 0 to 2.
            const auto index = static_cast<std::uint64_t>(own - items.begin());
            first = own - static_cast<std::ptrdiff_t>(std::min(window->before, index));
            last = own + 1 +
                   static_cast<std::ptrdiff_t>(
                       std::min<std::uint64_t>(window->after, items.end() - own - 1));
        }
        // Each hit is widened on its own, so two hits of one document can end up with overlapping
        // or identical text; nothing here removes duplicates.
        razuvod::rag::apply_expansion_if_within_budget(
            hit, razuvod::rag::merge_chunk_texts(std::span(first, last)), max_chars);
    }
    return hits;
}

// Groups hit positions by document, decides document by document whether to merge, and rebuilds
// the list at the end. Hits are only marked until then, so the positions in the groups stay valid.
Result<std::vector<Hit>> merge_documents(std::vector<Hit> hits, DocumentChunks& chunks,
                                         const expansion::AutoMerge& merge, Location where) {
    std::map<std::string, std::vector<std::size_t>> by_document;
    for (std::size_t index = 0; index < hits.size(); ++index) {
        by_document[hits[index].doc_id].push_back(index);
    }
    std::vector<bool> merged_away(hits.size(), false);
    std::vector<Hit> merged_hits;
    for (const auto& [doc_id, indexes] : by_document) {
        if (indexes.size() < merge.min_children) {
            continue;
        }
        const std::vector<IndexedItem>& items = *RZ_TRY_AT(where, chunks.of(doc_id, where));
        std::optional<razuvod::rag::MergedChunks> whole = razuvod::rag::merge_chunk_texts(items);
        // This limit is the merge strategy's own, not the general one given to the other
        // strategies. Skipping here, before any hit is marked, leaves the document's hits in the
        // result unchanged.
        if (!whole || char_count(whole->text) > merge.max_parent_chars) {
            continue;
        }
        std::size_t best = indexes.front();
        for (const std::size_t index : indexes) {
            merged_away[index] = true;
            // Positions ascend, so >= lets the later of equal scores win: 0.7, 0.9, 0.9 picks the
            // third.
            if (hits[index].score >= hits[best].score) {
                best = index;
            }
        }
        // A copy, so the merged hit keeps the best hit's score and other fields; only the id, span
        // and text change.
        Hit parent = hits[best];
        parent.chunk_id = doc_id + std::string(MERGED_PARENT_SUFFIX);
        parent.reference.locator = razuvod::rag::with_char_span(parent.reference.locator,
                                                                whole->char_start, whole->char_end);
        parent.text = std::move(whole->text);
        merged_hits.push_back(std::move(parent));
    }
    std::vector<Hit> kept;
    for (std::size_t index = 0; index < hits.size(); ++index) {
        if (!merged_away[index]) {
            kept.push_back(std::move(hits[index]));
        }
    }
    // Merged hits come last in doc_id order, whatever their scores. With min_children = 2, hits
    // A1, B1, A2 become B1, A::merged-parent if A fits its limit.
    kept.insert(kept.end(), std::make_move_iterator(merged_hits.begin()),
                std::make_move_iterator(merged_hits.end()));
    return kept;
}

}  // namespace

Result<std::vector<Hit>> expand_hits(std::vector<Hit> hits,
                                     razuvod::rag::SqliteItemMetadataStore& store,
                                     const razuvod::rag::ContextExpansionConfig& config,
                                     Location where) {
    DocumentChunks chunks(store);
    const auto max_chars = static_cast<std::size_t>(config.max_parent_chars);
    if (const auto* window = std::get_if<expansion::Neighbors>(&config.strategy)) {
        return widen_each(std::move(hits), chunks, *window, max_chars, where);
    }
    if (std::holds_alternative<expansion::FullParent>(config.strategy)) {
        return widen_each(std::move(hits), chunks, std::nullopt, max_chars, where);
    }
    if (const auto* merge = std::get_if<expansion::AutoMerge>(&config.strategy)) {
        return merge_documents(std::move(hits), chunks, *merge, where);
    }
    // The remaining strategy, ChildOnly, leaves the hits untouched.
    return hits;
}

std::vector<Hit> expand_hits_for_root(std::vector<Hit> hits,
                                      const razuvod::rag::RagConfig& config) {
    if (!config.context_expansion ||
        std::holds_alternative<expansion::ChildOnly>(config.context_expansion->strategy)) {
        return hits;
    }
    // The configuration must hold the Sqlite alternative by this point, since std::get throws on
    // any other.
    razuvod::rag::SqliteItemMetadataStore store(
        std::get<razuvod::rag::metadata_store::Sqlite>(config.metadata_store).path);
    // The hits are passed as a copy, not moved, because the fallback below still needs the
    // originals.
    Result<std::vector<Hit>> expanded = expand_hits(hits, store, *config.context_expansion);
    if (!expanded) {
        RZ_WARN(RETRIEVAL_LOG_TARGET, log::Fields{{"error", fmt::format("{}", expanded.error())}},
                "parent expansionに失敗したため、展開前のヒットへフォールバックします");
        return hits;
    }
    return std::move(*expanded);
}

}  // namespace razuvod::app::rag_chat::retrieval
