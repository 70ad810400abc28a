#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "services/ort/transducer_search.hpp"
#include "word_marker.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;

const TokenTable TRANSDUCER_TOKENS{
    "<blk>", WORD_MARKER + "ab", "cd", WORD_MARKER + "ef", "x", "y", "z", "w"};

// Scores that put `best` first among eight token ids (0 when best is the blank).
std::vector<float> scores_for(std::size_t best) {
    std::vector<float> scores(TRANSDUCER_TOKENS.size(), 0.0f);
    scores[best] = 1.0f;
    return scores;
}

// A joiner that answers from a script, one entry per call, and records what it was asked.
struct ScriptedJoiner {
    std::vector<std::size_t> script;
    std::vector<std::pair<std::size_t, TransducerContext>> calls{};

    TransducerStep step() {
        return [this](std::size_t frame,
                      const TransducerContext& context) -> Result<std::vector<float>> {
            const std::size_t index = calls.size();
            calls.emplace_back(frame, context);
            return scores_for(index < script.size() ? script[index] : 0);
        };
    }
};

TEST(TransducerSearch, BlankEverywhereGivesEmptyText) {
    ScriptedJoiner joiner;
    EXPECT_EQ(transducer_greedy_search(5, joiner.step(), TRANSDUCER_TOKENS), "");
    EXPECT_EQ(joiner.calls.size(), 5u);
}

TEST(TransducerSearch, RepeatedTokenIsWrittenOnEveryEmission) {
    // Two emissions per frame, each written: a repeat is a real repeated word.
    ScriptedJoiner joiner{std::vector<std::size_t>(6, 4)};
    EXPECT_EQ(transducer_greedy_search(3, joiner.step(), TRANSDUCER_TOKENS), "xxxxxx");
    EXPECT_EQ(joiner.calls.size(), 6u);
}

TEST(TransducerSearch, AtMostTwoTokensPerFrameAndContextShifts) {
    // Frame 0 ranks 4, 5, 6 first in turn: 6 is dropped; frame 1 gives blank.
    ScriptedJoiner joiner{{4, 5, 0}};
    EXPECT_EQ(transducer_greedy_search(2, joiner.step(), TRANSDUCER_TOKENS), "xy");
    ASSERT_EQ(joiner.calls.size(), 3u);
    EXPECT_EQ(joiner.calls[0], (std::pair<std::size_t, TransducerContext>{0, {0, 0}}));
    EXPECT_EQ(joiner.calls[1], (std::pair<std::size_t, TransducerContext>{0, {0, 4}}));
    EXPECT_EQ(joiner.calls[2], (std::pair<std::size_t, TransducerContext>{1, {4, 5}}));
}

TEST(TransducerSearch, WordMarkersBecomeSpaces) {
    ScriptedJoiner joiner{{1, 2, 3, 0}};
    EXPECT_EQ(transducer_greedy_search(2, joiner.step(), TRANSDUCER_TOKENS), "abcd ef");
}

TEST(TransducerSearch, EqualTopScoresChooseTheHigherId) {
    std::vector<float> scores(8, 0.0f);
    scores[3] = 2.0f;
    scores[7] = 2.0f;
    EXPECT_EQ(argmax_last(scores), 7u);
}

TEST(TransducerSearch, StepFailureEndsTheSearch) {
    const TransducerStep failing = [](std::size_t,
                                      const TransducerContext&) -> Result<std::vector<float>> {
        return fail(EngineError::transcription("joiner"));
    };
    const auto result = transducer_greedy_search(3, failing, TRANSDUCER_TOKENS);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(root_is(result.error(), EngineError::Kind::Transcription));
}

}  // namespace
}  // namespace razuvod::engine
