/*
 * Picks the likeliest language from logits and keeps that choice steady over successive
 * detections. detect_language is stateless; its result goes to resolve, which updates the stable
 * language and a pending rival. The first usable detection is accepted at once, but replacing a
 * stable language takes two confident detections of the same rival in a row.
 */
#include "services/ort/cohere/language_stabilizer.hpp"

#include <algorithm>
#include <cmath>

namespace razuvod::engine {
namespace {

constexpr float USABLE_CONFIDENCE = 0.45f;
constexpr float SWITCH_CONFIDENCE = 0.7f;
constexpr std::uint8_t SWITCH_VOTES = 2;
constexpr float PROBABILITY_FLOOR = 1.1920929e-7f;

}  // namespace

LanguageDetection detect_language(std::span<const std::pair<Language, float>> candidate_logits) {
    if (candidate_logits.empty()) {
        return {};
    }
    float m = candidate_logits.front().second;
    for (const auto& [language, logit] : candidate_logits) {
        m = std::max(m, logit);
    }
    std::vector<float> e;
    float sum = 0.0f;
    for (const auto& [language, logit] : candidate_logits) {
        // A softmax over the candidates alone. Subtracting the maximum keeps the largest term at
        // exp(0) = 1, so large logits cannot overflow: 2, 1 and 0 become 1, 0.368 and 0.135, and
        // the winner's confidence is about 0.665.
        e.push_back(std::exp(logit - m));
        sum += e.back();
    }
    const float d = std::max(sum, PROBABILITY_FLOOR);
    std::size_t best = 0;
    for (std::size_t i = 1; i < e.size(); ++i) {
        // The strict comparison gives a tie to the earlier candidate.
        if (e[i] / d > e[best] / d) {
            best = i;
        }
    }
    return {candidate_logits[best].first, e[best] / d};
}

ResolvedLanguage LanguageStabilizer::resolve(const LanguageDetection& detection) {
    State& s = state_;
    const Language detected = detection.language;
    const float c = detection.confidence;
    const auto settle = [&] {
        s.stable_language = detected;
        s.stable_confidence = c;
        s.pending_language.reset();
        s.pending_votes = 0;
        return ResolvedLanguage{detected, c};
    };
    const auto keep_stable = [&] {
        // Reports the confidence stored with the stable language, not that of the detection being
        // turned down.
        return ResolvedLanguage{s.stable_language, s.stable_confidence.value_or(c)};
    };
    if (c < USABLE_CONFIDENCE) {
        s.pending_language.reset();
        s.pending_votes = 0;
        return keep_stable();
    }
    // A repeat of the stable language takes over the new confidence, even a lower one, and cancels
    // the rival's vote.
    if (!s.stable_language || *s.stable_language == detected) {
        return settle();
    }
    if (c < SWITCH_CONFIDENCE) {
        s.pending_language.reset();
        s.pending_votes = 0;
        return keep_stable();
    }
    // With English stable, German at 0.8 gets one vote and English is returned; German at 0.75
    // next reaches two and settles. A different rival restarts the count at one.
    if (s.pending_language != detected) {
        s.pending_language = detected;
        s.pending_votes = 1;
        return keep_stable();
    }
    if (s.pending_votes < UINT8_MAX) {
        ++s.pending_votes;
    }
    if (s.pending_votes >= SWITCH_VOTES) {
        return settle();
    }
    return keep_stable();
}

}  // namespace razuvod::engine
