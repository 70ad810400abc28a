/*
 * Filters out unreadable or too short hits, then caps how many of each kind go on. Corpus hits are
 * ranked by score while graph hits keep their incoming order, and the two are never compared with
 * each other. Each hit carries a flag for its kind from the merge to the final selection, which
 * uses it to fill two separate quotas and then drops it.
 */
#include "rag_chat/retrieval/hit_selection.hpp"

#include <algorithm>

#include "rag/ingest/source/table_row_doc_id.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::app::rag_chat::retrieval {
namespace {

using razuvod::rag::Hit;

// Both shares are exclusive limits: 2 replacement characters in 10 are already too many, as is 1
// control character in 10.
constexpr float MAX_REPLACEMENT_SHARE = 0.2f;
constexpr float MAX_CONTROL_SHARE = 0.1f;

bool is_counted_control(char32_t c) {
    if (c < 0x20) {
        return c != U'\t' && c != U'\n' && c != U'\r';
    }
    return c >= 0x7F && c <= 0x9F;
}

// Wraps the hits of one kind and keeps the first `limit` that pass the filter.
void append_passing(std::vector<RetrievedRagHit>& out, std::vector<Hit> hits,
                    bool from_meeting_graph, std::size_t limit) {
    // Counts this call's hits, not the size of out, so the limit holds per kind and a merged list
    // can reach twice the limit.
    std::size_t kept = 0;
    for (Hit& hit : hits) {
        if (kept == limit) {
            return;
        }
        RetrievedRagHit wrapped{std::move(hit), from_meeting_graph};
        if (hit_passes_quality_filter(wrapped)) {
            out.push_back(std::move(wrapped));
            ++kept;
        }
    }
}

}  // namespace

bool hit_passes_quality_filter(const RetrievedRagHit& retrieved) {
    const std::string& text = retrieved.hit.text;
    std::size_t characters = 0;
    std::size_t replacements = 0;
    std::size_t controls = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const utf8::Decoded c = utf8::decode_at(text, at, utf8::IllFormed::MaximalSubpart);
        at += c.length;
        replacements += c.value == utf8::REPLACEMENT_CHARACTER ? 1 : 0;
        controls += is_counted_control(c.value) ? 1 : 0;
    }
    // Table rows and graph hits may be short; other corpus hits must reach the minimum, counted in
    // characters rather than bytes.
    if (!retrieved.from_meeting_graph && characters < MIN_CORPUS_HIT_CHARS &&
        !razuvod::rag::ingest::is_table_row_doc_id(retrieved.hit.doc_id)) {
        return false;
    }
    // The divisor is at least 1, so an empty text that got past the length check has shares of 0
    // and passes.
    const auto share = [d = static_cast<float>(std::max<std::size_t>(characters, 1))](
                           std::size_t count) { return static_cast<float>(count) / d; };
    return share(replacements) < MAX_REPLACEMENT_SHARE && share(controls) < MAX_CONTROL_SHARE;
}

std::vector<RetrievedRagHit> merge_primary_and_meeting_graph_hits(std::vector<Hit> corpus_hits,
                                                                  std::vector<Hit> graph_hits,
                                                                  std::size_t limit) {
    // Equal scores fall back to the chunk id, which makes the order, and so the cut at the limit,
    // independent of how the hits arrived.
    std::stable_sort(corpus_hits.begin(), corpus_hits.end(), [](const Hit& a, const Hit& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        return a.chunk_id < b.chunk_id;
    });
    std::vector<RetrievedRagHit> merged;
    append_passing(merged, std::move(corpus_hits), false, limit);
    append_passing(merged, std::move(graph_hits), true, limit);
    return merged;
}

std::vector<Hit> select_hits_for_message(std::vector<RetrievedRagHit> hits) {
    std::vector<Hit> corpus;
    std::vector<Hit> graph;
    // Takes the first hits of each kind as they come without looking at scores, so the input must
    // already be in order of preference.
    for (RetrievedRagHit& retrieved : hits) {
        std::vector<Hit>& taken = retrieved.from_meeting_graph ? graph : corpus;
        if (taken.size() < MAX_HITS_PER_KIND) {
            taken.push_back(std::move(retrieved.hit));
        }
    }
    corpus.insert(corpus.end(), std::make_move_iterator(graph.begin()),
                  std::make_move_iterator(graph.end()));
    return corpus;
}

}  // namespace razuvod::app::rag_chat::retrieval
