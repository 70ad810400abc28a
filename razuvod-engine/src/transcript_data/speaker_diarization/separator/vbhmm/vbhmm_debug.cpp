// The separator's debug form: every field of its state, in declaration order.

#include <fmt/format.h>

#include "transcript_data/data/debug_forms.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

void write_value(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

void write_value(std::string& out, float value) {
    out += f32_debug(value);
}

// Speaker 3 prints as Some(3), so an absent speaker stays distinct from the unknown speaker's id.
void write_value(std::string& out, const std::optional<SpeakerId>& value) {
    if (value) {
        out += "Some(" + std::to_string(*value) + ")";
    } else {
        out += "None";
    }
}

// Picks the write_value overload by element type. Those overloads must be declared above this
// template, because argument-dependent lookup does not search this namespace for built-in or
// standard library types.
template <class Range>
void write_list(std::string& out, const Range& values, char open = '[', char close = ']') {
    out += open;
    bool first = true;
    for (const auto& value : values) {
        out += first ? "" : ", ";
        first = false;
        write_value(out, value);
    }
    out += close;
}

// Lets write_map print maps whose values are embeddings, by handing the vector on to write_list.
void write_value(std::string& out, const std::vector<float>& values) {
    write_list(out, values);
}

// Goes through the map in ascending key order, so equal maps give equal text: keys 4 and 7 with
// values 1 and 2 print as {4: 1, 7: 2}.
template <class Key, class Value>
void write_map(std::string& out, const std::map<Key, Value>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        out += first ? "" : ", ";
        first = false;
        write_value(out, key);
        out += ": ";
        write_value(out, value);
    }
    out += '}';
}

}  // namespace

// Appends to out and reads state only. The labels are the member names without the trailing
// underscore, so a new member needs its own label and writer here, at its place in the class.
void VbHmmSeparator::write_debug(std::string& out) const {
    out += "VbHmmSeparator { config: ";
    config_.write_debug(out);
    out += ", order: ";
    write_list(out, order_);
    out += ", embedding_by_chunk: ";
    write_map(out, embedding_by_chunk_);
    out += ", chunk_speaker: ";
    write_map(out, chunk_speaker_);
    out += ", weight_by_chunk: ";
    write_map(out, weight_by_chunk_);
    out += ", centroid_by_speaker: ";
    write_map(out, centroid_by_speaker_);
    out += ", var_by_speaker: ";
    write_map(out, var_by_speaker_);
    out += ", mean_by_speaker: ";
    write_map(out, mean_by_speaker_);
    // Curly brackets mark this as a set, unlike the square ones around the vectors.
    out += ", registered_speaker_ids: ";
    write_list(out, registered_speaker_ids_, '{', '}');
    fmt::format_to(std::back_inserter(out), ", next_speaker_id: {}, current_count: {}",
                   next_speaker_id_, current_count_);
    out += ", gating_radius_by_speaker: ";
    write_map(out, gating_radius_by_speaker_);
    out += ", locked_by_chunk: ";
    write_map(out, locked_by_chunk_);
    // The Viterbi buffers persist between passes, so these lists show what the latest pass left,
    // or nothing before the first. The emit, dp and back lists are flat, with one row of states
    // per decoded chunk.
    out += ", viterbi_emit: ";
    write_list(out, viterbi_emit_);
    out += ", viterbi_dp: ";
    write_list(out, viterbi_dp_);
    out += ", viterbi_back: ";
    write_list(out, viterbi_back_);
    out += ", viterbi_min_dists: ";
    write_list(out, viterbi_min_dists_);
    out += ", viterbi_nearest_sid_by_t: ";
    write_list(out, viterbi_nearest_sid_by_t_);
    out += ", viterbi_path_idx: ";
    write_list(out, viterbi_path_idx_);
    out += ", cos_cache: ";
    cos_cache_.write_debug(out);
    out += ", centroid_fp_by_speaker: ";
    write_map(out, centroid_fp_by_speaker_);
    // The two counters come from the cache and are not members of the separator.
    fmt::format_to(std::back_inserter(out), ", cos_cache_hits: {}, cos_cache_misses: {} }}",
                   cos_cache_.hits(), cos_cache_.misses());
}

}  // namespace razuvod::engine
