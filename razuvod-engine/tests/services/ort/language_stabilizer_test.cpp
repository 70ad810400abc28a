/*
 * Checks how a language is picked from candidate scores and how that choice is kept steady from
 * one call to the next. Detection turns the scores into a language and a confidence; the
 * stabilizer takes such pairs one at a time and answers with the language to use. Its answer
 * depends on what it has settled on and on a pending candidate with its votes, so the order of
 * calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "services/ort/cohere/language_stabilizer.hpp"

namespace razuvod::engine {
namespace {

TEST(LanguageDetection, SoftmaxOverCandidates) {
    const std::vector<std::pair<Language, float>> logits{
        {Language::Arabic, 0.0f}, {Language::English, 2.0f}, {Language::Japanese, 2.0f}};
    const LanguageDetection detection = detect_language(logits);
    EXPECT_EQ(detection.language, Language::English);  // the first of equals
    // With e² of about 7.389 this is 7.389 / 15.778, or about 0.468; the tie splits the
    // confidence.
    EXPECT_NEAR(detection.confidence, std::exp(2.0f) / (1.0f + 2.0f * std::exp(2.0f)), 1e-6f);
    EXPECT_EQ(detect_language({}), (LanguageDetection{Language::English, 0.0f}));
}

TEST(LanguageStabilizer, SequenceOfDetections) {
    struct Step {
        LanguageDetection detected;
        ResolvedLanguage resolved;
        std::optional<Language> pending;
        std::uint8_t votes;
    };
    const auto ja = Language::Japanese;
    const auto en = Language::English;
    // Each row gives the detection fed in, the answer, and the candidate and votes held
    // afterwards. While a candidate is pending, the answer is the settled language with its own
    // stored confidence, not the new one. The vote that completes a switch supplies the new
    // confidence, 0.8 in the first sequence, and a confident repeat of the settled language drops
    // the candidate and updates the confidence, to 0.95 in the last.
    const std::vector<std::vector<Step>> sequences{
        // The first usable detection settles at once; a switch needs two confident votes.
        {{{ja, 0.5f}, {ja, 0.5f}, std::nullopt, 0},
         {{en, 0.9f}, {ja, 0.5f}, en, 1},
         {{en, 0.8f}, {en, 0.8f}, std::nullopt, 0}},
        // A doubtful detection of the new language clears the candidate.
        {{{ja, 0.5f}, {ja, 0.5f}, std::nullopt, 0},
         {{en, 0.9f}, {ja, 0.5f}, en, 1},
         {{en, 0.6f}, {ja, 0.5f}, std::nullopt, 0}},
        // Below 0.45 with nothing settled: no language, the detected confidence.
        {{{ja, 0.3f}, {std::nullopt, 0.3f}, std::nullopt, 0},
         {{ja, 0.46f}, {ja, 0.46f}, std::nullopt, 0},
         {{en, 0.2f}, {ja, 0.46f}, std::nullopt, 0}},
        // Another confident language replaces the candidate and restarts the votes.
        {{{ja, 0.9f}, {ja, 0.9f}, std::nullopt, 0},
         {{en, 0.9f}, {ja, 0.9f}, en, 1},
         {{Language::Korean, 0.9f}, {ja, 0.9f}, Language::Korean, 1},
         {{ja, 0.95f}, {ja, 0.95f}, std::nullopt, 0}},
    };
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        // Each sequence needs a fresh object, because a settled language would carry over and
        // change the first answer of the next.
        LanguageStabilizer stabilizer;
        for (std::size_t i = 0; i < sequences[s].size(); ++i) {
            const Step& step = sequences[s][i];
            EXPECT_EQ(stabilizer.resolve(step.detected), step.resolved)
                << "sequence " << s << " step " << i;
            EXPECT_EQ(stabilizer.state().pending_language, step.pending);
            EXPECT_EQ(stabilizer.state().pending_votes, step.votes);
        }
    }
}

TEST(LanguageStabilizer, ResetForgetsTheSettledLanguage) {
    LanguageStabilizer stabilizer;
    stabilizer.resolve({Language::Japanese, 0.8f});
    stabilizer.reset();
    EXPECT_EQ(stabilizer.state(), LanguageStabilizer::State{});
    // English at 0.5 is accepted at once because nothing is settled any more. Without the reset,
    // that doubtful detection would have been answered with Japanese at 0.8.
    EXPECT_EQ(stabilizer.resolve({Language::English, 0.5f}),
              (ResolvedLanguage{Language::English, 0.5f}));
}

}  // namespace
}  // namespace razuvod::engine
