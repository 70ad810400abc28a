// The online separator's debug form: every field of its state, in declaration order.

#include <fmt/ranges.h>

#include <iterator>

#include "transcript_data/data/debug_forms.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"

namespace razuvod::engine {
namespace {

// "NormalizedVec { vec: [1.0, 0.0] }"
void write_vec(std::string& out, const NormalizedVec& v) {
    out += "NormalizedVec { vec: [";
    for (std::size_t i = 0; i < v.vec.size(); ++i) {
        // The separator goes before each element but the first, so an empty vector comes out as
        // "[]".
        out += i == 0 ? "" : ", ";
        out += f32_debug(v.vec[i]);
    }
    out += "] }";
}

// "[a, b]" with each element written by write_one.
template <class Range, class WriteOne>
void write_each(std::string& out, const Range& values, WriteOne write_one) {
    out += '[';
    bool first = true;
    for (const auto& value : values) {
        out += first ? "" : ", ";
        first = false;
        write_one(value);
    }
    out += ']';
}

}  // namespace

// Builds the text strictly front to back: plain fields go through fmt, while records holding a
// NormalizedVec are spelled out by hand through write_vec.
void OnlineSpeakerSeparator::write_debug(std::string& out) const {
    // The iterator appends to the same string as the += lines, so both kinds of write can
    // alternate and still land in order.
    auto to = std::back_inserter(out);
    // Doubled braces are fmt's escape for literal ones. The brace of UnionFind closes here; that
    // of OnlineSpeakerSeparator stays open until the last call.
    fmt::format_to(to, "OnlineSpeakerSeparator {{ union_find: UnionFind {{ parent: {} }}",
                   union_find_.parent);
    out += ", micro_clusters: ";
    write_each(out, micro_clusters_, [&](const MicroCluster& cluster) {
        // A plain append, so the brace is single here; doubling it as in the fmt strings would
        // print two.
        out += "MicroCluster { centroid: ";
        write_vec(out, cluster.centroid);
        fmt::format_to(to, ", count: {}, chunk_ids: {} }}", cluster.count, cluster.chunk_ids);
    });
    fmt::format_to(to, ", chunk_to_mc_index: {}", chunk_to_mc_index_);
    out += ", stable_clusters: ";
    write_each(out, stable_clusters_, [&](const StableClusterInfo& entry) {
        fmt::format_to(to, "StableClusterInfo {{ stable_id: {}, centroid: ", entry.stable_id);
        write_vec(out, entry.centroid);
        out += " }";
    });
    fmt::format_to(to,
                   ", next_stable_id: {}, manual_assigned_reference: {}, config: ", next_stable_id_,
                   manual_assigned_reference_);
    config_.write_debug(out);
    fmt::format_to(to, ", merges: {}, chunk_id_to_embedding: {{", merges_);
    // The map's opening brace was written just above. Two entries read "1: NormalizedVec { … }, 2:
    // NormalizedVec { … }", in ascending chunk id.
    bool first = true;
    for (const auto& [chunk_id, embedding] : chunk_id_to_embedding_) {
        fmt::format_to(to, "{}{}: ", first ? "" : ", ", chunk_id);
        first = false;
        write_vec(out, embedding);
    }
    // The leading "}}" closes the embedding map, also when it is empty, and the final one closes
    // the whole separator.
    fmt::format_to(to,
                   "}}, chunk_id_to_speaker: {}, next_chunk_id: {}, current_index: {}, "
                   "registered_speaker_ids: {}, is_initial_state: {}, "
                   "original_micro_dist_threshold: {}, initial_chunk_ids: {}, "
                   "gui_notified_speaker_ids: {} }}",
                   chunk_id_to_speaker_, next_chunk_id_, current_index_, registered_speaker_ids_,
                   is_initial_state_, f32_debug(original_micro_dist_threshold_), initial_chunk_ids_,
                   gui_notified_speaker_ids_);
}

}  // namespace razuvod::engine
