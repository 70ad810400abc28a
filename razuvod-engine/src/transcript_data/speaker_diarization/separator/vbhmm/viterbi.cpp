// The Viterbi pass: re-decodes the latest chunks over a hidden Markov model whose states are the
// unknown speaker and the modelled speakers. Speakers rarely change from one chunk to the next,
// so the pass smooths the chunk-by-chunk assignments.

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

constexpr float NEG_INF = -std::numeric_limits<float>::infinity();

// The index of the largest value, scanning upwards from −∞ and replacing only on a strictly
// larger value: the lowest index wins ties, and 0 when every value is −∞.
struct BestState {
    std::size_t index = 0;
    float score = NEG_INF;
};

template <class ScoreOf>
BestState best_state(std::size_t n_states, ScoreOf&& score_of) {
    BestState best;
    for (std::size_t i = 0; i < n_states; ++i) {
        const float score = score_of(i);
        if (score > best.score) {
            best = {i, score};
        }
    }
    return best;
}

}  // namespace

float VbHmmSeparator::emission_score(ChunkId chunk_id, SpeakerId state, const Nearest& nearest) {
    const float scale = config_.emission_alpha * std::clamp(weight_of(chunk_id), 0.0f, 1.0f);
    if (state == UNKNOWN_SPEAKER) {
        // Far chunks favour the unknown state, near chunks disfavour it.
        return scale * (nearest.distance - acceptance_threshold(nearest.speaker_id));
    }
    const auto variance = var_by_speaker_.find(state);
    if (variance == var_by_speaker_.end()) {
        return -scale * cosine_distance_cached_for_cid_sid(chunk_id, state);
    }
    // Diagonal Gaussian log-likelihood of the chunk's features.
    const std::vector<float>& x = embedding_by_chunk_.at(chunk_id);
    const auto mean = mean_by_speaker_.find(state);
    const std::vector<float>& mu =
        mean != mean_by_speaker_.end() ? mean->second : centroid_by_speaker_.at(state);
    const std::vector<float>& v = variance->second;
    constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;
    float log_likelihood = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float vi = v[i] + config_.var_epsilon;
        const float diff = x[i] - mu[i];
        log_likelihood += -0.5f * (std::log(TWO_PI * vi) + diff * diff / vi);
    }
    return scale * log_likelihood;
}

void VbHmmSeparator::run_viterbi_update_assignments(std::optional<std::size_t> tail) {
    std::vector<SpeakerId> states{UNKNOWN_SPEAKER};
    for (const auto& [speaker_id, centroid] : centroid_by_speaker_) {
        states.push_back(speaker_id);
    }
    const std::size_t n_states = states.size();
    const std::size_t speakers = n_states - 1;

    const std::size_t n = order_.size();
    if (n == 0) {
        return;
    }
    const std::size_t start = tail ? n - std::min(n, *tail) : 0;
    const std::size_t steps = n - start;
    if (steps == 0) {
        return;
    }

    const float p = std::clamp(config_.switch_prob, 1e-6f, 0.999999f);
    const float stay = std::log(1.0f - p);
    const float change = speakers > 0 ? std::log(p / static_cast<float>(n_states - 1)) : 0.0f;
    const float uniform_start = -std::log(static_cast<float>(n_states));
    const auto transition = [&](std::size_t from, std::size_t to) {
        return from == to ? stay : change;
    };

    const std::size_t cells = steps * n_states;
    viterbi_emit_.resize(cells, 0.0f);
    viterbi_dp_.resize(cells, NEG_INF);
    viterbi_back_.resize(cells, 0);
    viterbi_min_dists_.resize(steps, 1.0f);
    viterbi_nearest_sid_by_t_.resize(steps, std::nullopt);
    viterbi_path_idx_.resize(steps, 0);

    for (std::size_t t = 0; t < steps; ++t) {
        const ChunkId chunk_id = order_[start + t];
        Nearest nearest{std::nullopt, 1.0f};
        if (!centroid_by_speaker_.empty()) {
            nearest = nearest_speaker([&](SpeakerId speaker_id, const std::vector<float>&) {
                return cosine_distance_cached_for_cid_sid(chunk_id, speaker_id);
            });
        }
        viterbi_min_dists_[t] = nearest.distance;
        viterbi_nearest_sid_by_t_[t] = nearest.speaker_id;

        float* emit = &viterbi_emit_[t * n_states];
        for (std::size_t j = 0; j < n_states; ++j) {
            emit[j] = emission_score(chunk_id, states[j], nearest);
        }
        // A locked chunk can only be its locked speaker, while that speaker is a state.
        if (const auto lock = locked_by_chunk_.find(chunk_id); lock != locked_by_chunk_.end()) {
            if (std::find(states.begin(), states.end(), lock->second) != states.end()) {
                for (std::size_t j = 0; j < n_states; ++j) {
                    if (states[j] != lock->second) {
                        emit[j] = NEG_INF;
                    }
                }
            }
        }
    }

    // At the window's start: a uniform start, or a transition from the speaker just before it.
    const SpeakerId before = start == 0 ? UNKNOWN_SPEAKER : speaker_of(order_[start - 1]);
    for (std::size_t j = 0; j < n_states; ++j) {
        const float entry = start == 0 ? uniform_start : (states[j] == before ? stay : change);
        viterbi_dp_[j] = viterbi_emit_[j] + entry;
    }
    for (std::size_t t = 1; t < steps; ++t) {
        const float* previous = &viterbi_dp_[(t - 1) * n_states];
        for (std::size_t j = 0; j < n_states; ++j) {
            const BestState best =
                best_state(n_states, [&](std::size_t i) { return previous[i] + transition(i, j); });
            viterbi_dp_[t * n_states + j] = best.score + viterbi_emit_[t * n_states + j];
            viterbi_back_[t * n_states + j] = best.index;
        }
    }

    const float* last = &viterbi_dp_[(steps - 1) * n_states];
    viterbi_path_idx_[steps - 1] =
        best_state(n_states, [&](std::size_t j) { return last[j]; }).index;
    for (std::size_t t = steps - 1; t > 0; --t) {
        viterbi_path_idx_[t - 1] = viterbi_back_[t * n_states + viterbi_path_idx_[t]];
    }
    for (std::size_t t = 0; t < steps; ++t) {
        chunk_speaker_[order_[start + t]] = states[viterbi_path_idx_[t]];
    }
}

}  // namespace razuvod::engine
