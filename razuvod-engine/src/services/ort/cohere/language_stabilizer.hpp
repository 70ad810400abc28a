#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "lang/language.hpp"

namespace razuvod::engine {

// A detected language with its confidence.
struct LanguageDetection {
    Language language = Language::English;
    float confidence = 0.0f;

    bool operator==(const LanguageDetection&) const = default;
};

// The detection among candidates with their logits: a softmax over the candidates' logits, the
// most probable one winning (the first on ties). No candidate: English with 0.0.
LanguageDetection detect_language(std::span<const std::pair<Language, float>> candidate_logits);

// The language used for prompts when detection is automatic.
struct ResolvedLanguage {
    std::optional<Language> language;  // absent: prompt with "<|unklang|>"
    float confidence = 0.0f;

    bool operator==(const ResolvedLanguage&) const = default;
};

// Keeps the detected language stable across transcriptions: the first detection at 0.45 or
// more settles at once; a settled language changes only after two consecutive detections of
// the same new language at 0.7 or more; detections below 0.45 change nothing.
class LanguageStabilizer {
  public:
    struct State {
        std::optional<Language> stable_language;
        std::optional<float> stable_confidence;
        std::optional<Language> pending_language;
        std::uint8_t pending_votes = 0;

        bool operator==(const State&) const = default;
    };

    ResolvedLanguage resolve(const LanguageDetection& detection);
    void reset() { state_ = State{}; }

    const State& state() const noexcept { return state_; }

  private:
    State state_;
};

}  // namespace razuvod::engine
