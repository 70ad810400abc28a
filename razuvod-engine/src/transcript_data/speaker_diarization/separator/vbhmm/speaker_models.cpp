// The VB-HMM speaker models: distances between chunks and centroids, the rebuild of centroids,
// means, variances and acceptance radii from the assignments, and the candidate list.

#include <algorithm>
#include <cmath>

#include "transcript_data/speaker_diarization/separator/unit_length.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/centroid_fingerprint.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

constexpr float MIN_WEIGHT_SUM = 1e-8f;
constexpr float MIN_VARIANCE = 1e-6f;

}  // namespace

// One minus the cosine of the angle: 0 for the same direction, 2 for opposite ones. The inputs
// need not have unit length, but b needs at least as many elements as a. A zero vector gives 1,
// because the floor on the divisor prevents 0 / 0.
float VbHmmSeparator::cosine_distance(std::span<const float> a, std::span<const float> b) {
    float dot = 0.0f;
    float norm_a = 0.0f;
    float norm_b = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        norm_a += a[i] * a[i];
        norm_b += b[i] * b[i];
    }
    return 1.0f - dot / std::max(std::sqrt(norm_b) * std::sqrt(norm_a), 1e-8f);
}

// Looks the distance up by chunk, speaker and centroid fingerprint, and computes and stores it on
// a miss. The chunk needs an embedding and the speaker a centroid, since at() throws otherwise.
float VbHmmSeparator::cosine_distance_cached_for_cid_sid(ChunkId chunk_id, SpeakerId speaker_id) {
    const std::vector<float>& features = embedding_by_chunk_.at(chunk_id);
    const std::vector<float>& centroid = centroid_by_speaker_.at(speaker_id);
    // A fingerprint is kept until update_centroids clears the map, so repeated calls do not hash
    // the centroid again; the 0 is overwritten at once when the entry is new.
    auto [fingerprint, absent] = centroid_fp_by_speaker_.try_emplace(speaker_id, 0);
    if (absent) {
        fingerprint->second = centroid_fingerprint(centroid);
    }
    const CosineCacheKey key{chunk_id, speaker_id, fingerprint->second};
    if (const std::optional<float> cached = cos_cache_.lookup(key)) {
        return *cached;
    }
    // Both are unit length, so the dot product alone gives the cosine.
    float dot = 0.0f;
    for (std::size_t i = 0; i < features.size(); ++i) {
        dot += features[i] * centroid[i];
    }
    const float distance = 1.0f - dot;
    cos_cache_.insert(key, distance);
    return distance;
}

// Rebuilds every speaker model from the current assignments: weighted sums first, then mean,
// variance, centroid and fingerprint, and last the acceptance radii, which are measured against
// the finished centroids. A speaker without chunks drops out of the maps, and recalc_clusters
// relies on that to find removed speakers.
void VbHmmSeparator::update_centroids() {
    struct Sums {
        std::vector<float> weighted;          // Σ w·x
        std::vector<float> weighted_squares;  // Σ w·x²
        float weight = 0.0f;
    };
    std::map<SpeakerId, Sums> sums;
    for (const ChunkId chunk_id : order_) {
        const SpeakerId speaker_id = speaker_of(chunk_id);
        const auto features = embedding_by_chunk_.find(chunk_id);
        if (speaker_id == UNKNOWN_SPEAKER || features == embedding_by_chunk_.end()) {
            continue;
        }
        const std::vector<float>& x = features->second;
        const float w = weight_of(chunk_id);
        auto speaker_sums = sums.find(speaker_id);
        if (speaker_sums == sums.end()) {
            // The first chunk sizes the zeroed sums, so later embeddings of the same speaker must
            // not be longer.
            speaker_sums = sums.emplace(speaker_id, Sums{std::vector<float>(x.size()),
                                                         std::vector<float>(x.size())})
                               .first;
        }
        Sums& s = speaker_sums->second;
        for (std::size_t i = 0; i < x.size(); ++i) {
            s.weighted[i] += w * x[i];
            s.weighted_squares[i] += w * x[i] * x[i];
        }
        s.weight += w;
    }

    centroid_by_speaker_.clear();
    mean_by_speaker_.clear();
    var_by_speaker_.clear();
    centroid_fp_by_speaker_.clear();
    for (auto& [speaker_id, s] : sums) {
        // The negated form also skips a sum that is NaN.
        if (!(s.weight > 0.0f)) {
            continue;  // every chunk of weight 0: the speaker has no model
        }
        const float divisor = std::max(s.weight, MIN_WEIGHT_SUM);
        std::vector<float> mean = std::move(s.weighted);
        std::vector<float> variance = std::move(s.weighted_squares);
        for (std::size_t i = 0; i < mean.size(); ++i) {
            mean[i] /= divisor;
            // Mean of the squares minus square of the mean: the values 1 and 3 with weight 1 give
            // 10 / 2 - 2 × 2 = 1. The floor covers a speaker with a single chunk, whose variance
            // is 0, and rounding that ends below 0.
            variance[i] = std::max(variance[i] / divisor - mean[i] * mean[i], MIN_VARIANCE);
        }
        // The unit-length copy is what lets the cached distance use a bare dot product; the mean
        // is stored unscaled beside it.
        std::vector<float> centroid = unit_length_copy(mean);
        centroid_fp_by_speaker_[speaker_id] = centroid_fingerprint(centroid);
        centroid_by_speaker_[speaker_id] = std::move(centroid);
        mean_by_speaker_[speaker_id] = std::move(mean);
        var_by_speaker_[speaker_id] = std::move(variance);
    }

    // Cleared before the early return, so no radius outlives the assignments it was measured on.
    gating_radius_by_speaker_.clear();
    if (!config_.adaptive_radius_enabled) {
        return;
    }
    struct DistanceStats {
        std::size_t count = 0;
        float sum = 0.0f;
        float sum_of_squares = 0.0f;
    };
    std::map<SpeakerId, DistanceStats> stats;
    // Each chunk counts once here whatever its weight, unlike in the sums above.
    for (const ChunkId chunk_id : order_) {
        const SpeakerId speaker_id = speaker_of(chunk_id);
        if (speaker_id == UNKNOWN_SPEAKER || !embedding_by_chunk_.contains(chunk_id) ||
            !centroid_by_speaker_.contains(speaker_id)) {
            continue;
        }
        const float d = cosine_distance_cached_for_cid_sid(chunk_id, speaker_id);
        DistanceStats& s = stats[speaker_id];
        s.count += 1;
        s.sum += d;
        s.sum_of_squares += d * d;
    }
    for (const auto& [speaker_id, s] : stats) {
        // With too few distances the speaker gets no radius, and acceptance_threshold falls back
        // to the fixed threshold.
        if (s.count < config_.adaptive_radius_min_points) {
            continue;
        }
        const auto n = static_cast<float>(s.count);
        const float mean = s.sum / n;
        const float deviation = std::sqrt(std::max(s.sum_of_squares / n - mean * mean, 1e-6f));
        // The distances 0.1 and 0.3 have mean 0.2, mean square 0.05 and deviation 0.1, so a factor
        // of 2 gives the radius 0.4.
        gating_radius_by_speaker_[speaker_id] = mean + config_.adaptive_radius_z * deviation;
    }
}

// The fixed threshold is an upper bound that a speaker's own radius can only lower. With threshold
// 0.5 and margin 0.05, a radius of 0.25 gives 0.3, while a radius of 0.6 leaves 0.5.
float VbHmmSeparator::acceptance_threshold(std::optional<SpeakerId> nearest) const {
    float threshold = config_.stable_match_threshold;
    if (config_.adaptive_radius_enabled && nearest) {
        if (const auto radius = gating_radius_by_speaker_.find(*nearest);
            radius != gating_radius_by_speaker_.end()) {
            threshold = std::min(threshold, radius->second + config_.adaptive_radius_margin);
        }
    }
    return threshold;
}

// Scores every modelled speaker by a softmax over cosine similarity and returns at most three, the
// most likely first. The unknown speaker adds to the total but is not listed, so the probabilities
// need not sum to 1.
std::vector<SpeakerCandidate> VbHmmSeparator::candidates_for(
    std::span<const float> unit_features) const {
    if (centroid_by_speaker_.empty()) {
        return {{UNKNOWN_SPEAKER, 0.0f}};
    }
    // The unknown speaker takes part in the softmax with the nearest speaker's score, so the best
    // real candidate never gets more than one half.
    std::vector<SpeakerCandidate> candidates;
    std::vector<float> distances;
    // Starting at 1 means that when every centroid is farther than that, the unknown score is 0
    // and beats all the negative ones.
    float nearest = 1.0f;
    for (const auto& [speaker_id, centroid] : centroid_by_speaker_) {
        const float d = cosine_distance(unit_features, centroid);
        candidates.push_back({speaker_id, 0.0f});
        distances.push_back(d);
        nearest = std::min(nearest, d);
    }
    // The temperature is at least 1, so the setting can flatten the distribution but not sharpen
    // it: 4 gives 2 and halves the score differences.
    const float temperature = std::sqrt(std::max(config_.emission_alpha, 1.0f));
    const float unknown_score = (1.0f - nearest) / temperature;
    std::vector<float> scores;
    for (const float d : distances) {
        scores.push_back((1.0f - d) / temperature);
    }
    // Subtracting the largest score makes the biggest exponential 1, which prevents overflow and
    // leaves the ratios unchanged. Two speakers at equal distance get one third each, the last
    // third being the unknown share.
    const float largest = std::max(unknown_score, *std::max_element(scores.begin(), scores.end()));
    float total = std::exp(unknown_score - largest);
    for (float& score : scores) {
        score = std::exp(score - largest);
        total += score;
    }
    // A NaN distance makes the total NaN; all probabilities then become 0, so no NaN reaches the
    // sort, whose comparison needs ordered values.
    const bool usable = std::isfinite(total) && total > 0.0f;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        candidates[i].probability = usable ? std::clamp(scores[i] / total, 0.0f, 1.0f) : 0.0f;
    }

    constexpr std::size_t MAX_CANDIDATES = 3;
    // Candidates were added by increasing id and a stable sort keeps that order among equals, so
    // ties favour the lower id.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SpeakerCandidate& a, const SpeakerCandidate& b) {
                         return a.probability > b.probability;
                     });
    candidates.resize(std::min(candidates.size(), MAX_CANDIDATES));
    return candidates;
}

}  // namespace razuvod::engine
