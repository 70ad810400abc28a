/*
 * Checks the decoder that picks one of three labels per gap: 0 for no mark, 1 for a comma, 2 for a
 * full stop. A path's score is the sum of its emissions and of a transition for each neighbouring
 * pair, so a strong label can lose to its neighbour.
 */
#include "proofreading/crf_decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace razuvod::engine::proofreading {
namespace {

// As an emission, -INF rules a label out, since no finite score added to it can raise it.
constexpr float INF = std::numeric_limits<float>::infinity();

TEST(CrfDecoder, DecodesTheBestLabelSequence) {
    const CrfDecoder decoder;
    struct Case {
        std::string name;
        std::vector<Emission> emissions;
        std::vector<Label> labels;
    };
    // At x = 7.5, {2, 2} scores -8 while {0, 2} and {2, 0} both score -7.5; the tie on the last
    // label goes to 2, giving {0, 2}.
    const std::vector<Case> cases = {
        {"no gap", {}, {}},
        {"one gap, ties go to the higher label", {{0, 0, 0}}, {2}},
        {"one gap, comma and none tied", {{0, 0, -1}}, {1}},
        {"one gap forced to none", {{0, -INF, -INF}}, {0}},
        {"every gap forced to none",
         {{0, -INF, -INF}, {0, -INF, -INF}, {0, -INF, -INF}},
         {0, 0, 0}},
        // Two full stops in a row cost 8: below that the earlier gap gives way.
        {"two full stops, x = 1", {{-1, -INF, 0}, {-1, -INF, 0}}, {0, 2}},
        {"two full stops, x = 7.5", {{-7.5F, -INF, 0}, {-7.5F, -INF, 0}}, {0, 2}},
        {"two full stops, x = 8.5", {{-8.5F, -INF, 0}, {-8.5F, -INF, 0}}, {2, 2}},
        {"two full stops, x = 20", {{-20, -INF, 0}, {-20, -INF, 0}}, {2, 2}},
        // Comma then full stop costs 2.
        {"comma then full stop", {{-3, 0, -INF}, {-3, -INF, 0}}, {1, 2}},
        {"comma then full stop, too close", {{-1, 0, -INF}, {-3, -INF, 0}}, {0, 2}},
        // A tie along the path goes to the lower previous label.
        {"tie on the path", {{0, 1, -INF}, {-INF, 0, -INF}}, {0, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decoder.decode(c.emissions), c.labels) << c.name;
    }
}

TEST(CrfDecoder, KeepsTheFixedTransitions) {
    const CrfDecoder decoder;
    // Read as three rows of three; the table is symmetric, and pairs with label 0 cost nothing.
    const std::array<float, 9> expected = {0, 0, 0, 0, -1, -2, 0, -2, -8};
    EXPECT_EQ(decoder.transitions, expected);
}

}  // namespace
}  // namespace razuvod::engine::proofreading
