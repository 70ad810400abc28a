/*
 * Checks the decoding of CTC output, from a matrix of log-probabilities per frame and class to
 * timed text segments. The steps are tested in the order data passes through them: orienting the
 * matrix, finding the blank class, searching for the best label sequence, and cutting the frames
 * into speech regions. The beam and greedy decoders are then run as a whole. Most inputs come from
 * a helper that makes one chosen class dominate each frame, so the expected labels can be read off
 * its list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "services/ort/parakeet/ctc_decode.hpp"
#include "word_marker.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;

// V = 3; class 3 is a blank without text.
const TokenTable CTC_TOKENS{WORD_MARKER + "a", "b", WORD_MARKER + "c"};

// One frame per entry: the listed class gets log-probability ln 0.9, the others share the
// rest.
CtcLogProbs frames_of(const std::vector<std::size_t>& best, std::size_t classes = 4) {
    // Values are stored frame after frame. With four classes the chosen one gets 0.9 and each
    // other one 0.1 / 3, so a frame sums to 1.
    CtcLogProbs m{best.size(), classes, {}};
    for (const std::size_t b : best) {
        for (std::size_t c = 0; c < classes; ++c) {
            m.values.push_back(std::log(c == b ? 0.9f : 0.1f / static_cast<float>(classes - 1)));
        }
    }
    return m;
}

TEST(CtcDecode, ClassesBeforeFramesReadTransposed) {
    const CtcLogProbs frames_first = frames_of({0, 3, 1, 1, 3, 2});
    std::vector<float> transposed(frames_first.values.size());
    for (std::size_t t = 0; t < frames_first.frames; ++t) {
        for (std::size_t c = 0; c < 4; ++c) {
            // Class-first layout: with 6 frames, frame 2 of class 1 lands at index 1 × 6 + 2 = 8.
            transposed[c * frames_first.frames + t] = frames_first.frame(t)[c];
        }
    }
    const CtcLogProbs a = orient_log_probs(frames_first.values, 6, 4, 3);
    // The dimensions are swapped along with the data; in both calls the one of size 4, which is V
    // + 1, ends up as the classes.
    const CtcLogProbs b = orient_log_probs(transposed, 4, 6, 3);
    EXPECT_EQ(a.values, b.values);
    EXPECT_EQ(b.frames, 6u);
    EXPECT_EQ(b.classes, 4u);
}

TEST(CtcDecode, BlankIsTheLastClassOnlyWhenItsMeanIsGreater) {
    const std::size_t vocabulary = 3;
    // Class 0 averages (-1 - 2) / 2 = -1.5 and class 3 averages (-0.5 - 1) / 2 = -0.75, so the
    // last class is the blank.
    CtcLogProbs m{2, 4, {-1.0f, -5.0f, -5.0f, -0.5f, -2.0f, -5.0f, -5.0f, -1.0f}};
    EXPECT_EQ(ctc_blank_id(m, vocabulary), 3u);
    m.values = {-1.0f, -5.0f, -5.0f, -1.0f, -2.0f, -5.0f, -5.0f, -2.0f};  // equal means
    EXPECT_EQ(ctc_blank_id(m, vocabulary), 0u);
    // With exactly V classes there is no extra class for a blank, so the answer is 0.
    EXPECT_EQ(ctc_blank_id(CtcLogProbs{1, 3, {0.0f, -1.0f, -1.0f}}, vocabulary), 0u);
}

TEST(CtcDecode, CollapseAndBlanks) {
    struct Case {
        std::vector<std::size_t> best;
        std::vector<std::size_t> prefix;
    };
    for (const Case& c : {
             Case{{0, 0, 0}, {0}},           // a repeat without a blank is one token
             Case{{0, 3, 0}, {0, 0}},        // with a blank between, two
             Case{{3, 3, 3}, {}},            // only blanks
             Case{{1, 1, 3, 2, 2}, {1, 2}},  //
             Case{{}, {}},                   // no frames
         }) {
        // The limit of 60 candidates exceeds the four classes, so nothing is cut from a frame
        // here.
        EXPECT_EQ(ctc_prefix_beam_search(frames_of(c.best), 3, 10, 60), c.prefix);
    }
}

TEST(CtcDecode, CandidatesPerFrameAreCut) {
    // k = 1: the best class and the blank only, so the second-best class 1 never appears.
    CtcLogProbs m{2,
                  4,
                  {std::log(0.5f), std::log(0.3f), -9.0f, std::log(0.2f),  //
                   std::log(0.5f), std::log(0.3f), -9.0f, std::log(0.2f)}};
    // Prefix {0} sums the paths 0 0 (0.25), 0 blank (0.10) and blank 0 (0.10) to 0.45, against
    // 0.04 for the empty prefix.
    EXPECT_THAT(ctc_prefix_beam_search(m, 3, 10, 1), ElementsAre(0));
    // k = 0 leaves only the blank.
    EXPECT_TRUE(ctc_prefix_beam_search(m, 3, 10, 0).empty());
}

TEST(CtcDecode, SpeechRegionsSplitAtPauses) {
    // fd = 0.08 s, N = 5: four blank frames keep one region, five split it.
    std::vector<std::size_t> best(40, 3);
    for (std::size_t t = 10; t < 20; ++t)
        best[t] = 0;
    for (std::size_t t = 24; t < 31; ++t)
        best[t] = 1;
    // Frames 20 to 23 are the four blanks. The second number of a region is its last speech frame,
    // so it is 30 and not 31.
    EXPECT_THAT(ctc_speech_regions(frames_of(best), 3, 5),
                ElementsAre(std::pair<std::size_t, std::size_t>{10, 30}));

    std::vector<std::size_t> split(40, 3);
    for (std::size_t t = 10; t < 20; ++t)
        split[t] = 0;
    // Starting one frame later leaves frames 20 to 24 blank, and this fifth blank makes the split.
    for (std::size_t t = 25; t < 32; ++t)
        split[t] = 1;
    const CtcTiming timing{0.08f, 5};
    const auto segments = ctc_decode_beam(frames_of(split), 3, timing, 10, 60, CTC_TOKENS);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "a");
    EXPECT_FLOAT_EQ(segments[0].start, 0.8f);
    // The end time lies after the last speech frame: (19 + 1) × 0.08 = 1.6.
    EXPECT_FLOAT_EQ(segments[0].end, 1.6f);
    EXPECT_EQ(segments[1].text, "b");
    EXPECT_FALSE(segments[0].tokens.has_value());
}

TEST(CtcDecode, LoneSpeechFrameDecodesTheWholeMatrix) {
    std::vector<std::size_t> best(10, 3);
    best[4] = 2;
    // A region of one frame is dropped. The beam decoder then takes the whole matrix as a single
    // segment, from 0 to 10 × 0.08 = 0.8 s, so the word is not lost.
    EXPECT_TRUE(ctc_speech_regions(frames_of(best), 3, 5).empty());
    const auto segments =
        ctc_decode_beam(frames_of(best), 3, CtcTiming{0.08f, 5}, 10, 60, CTC_TOKENS);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "c");
    EXPECT_FLOAT_EQ(segments[0].start, 0.0f);
    EXPECT_FLOAT_EQ(segments[0].end, 0.8f);
}

TEST(CtcDecode, GreedySegmentsCloseAfterSilence) {
    // a a b | five blanks | c c ; ids of V or more (the blank here) have no text.
    const std::vector<std::size_t> best{0, 0, 1, 3, 3, 3, 3, 3, 2, 2};
    const auto segments = ctc_decode_greedy(frames_of(best), 3, CtcTiming{0.1f, 5}, CTC_TOKENS);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "ab");
    EXPECT_FLOAT_EQ(segments[0].start, 0.0f);
    // A segment closed by silence ends at the time of its last token, "b" at frame 2, whereas the
    // one still open at the end of the matrix runs to 10 × 0.1 = 1.0.
    EXPECT_FLOAT_EQ(segments[0].end, 0.2f);
    EXPECT_EQ(segments[1].text, "c");
    EXPECT_FLOAT_EQ(segments[1].start, 0.8f);
    EXPECT_FLOAT_EQ(segments[1].end, 1.0f);
    EXPECT_TRUE(ctc_decode_greedy(frames_of({3, 3}), 3, CtcTiming{0.1f, 5}, CTC_TOKENS).empty());
}

TEST(CtcDecode, LogSumExpOfMinusInfinity) {
    const float inf = std::numeric_limits<float>::infinity();
    // Minus infinity is the logarithm of probability 0, so adding it must leave the other operand
    // exactly as it was, on either side.
    EXPECT_EQ(log_sum_exp(-inf, -2.0f), -2.0f);
    EXPECT_EQ(log_sum_exp(-2.0f, -inf), -2.0f);
    EXPECT_NEAR(log_sum_exp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6f);
}

}  // namespace
}  // namespace razuvod::engine
