#include "proofreading/row_softmax.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace razuvod::engine::proofreading {
namespace {

// The softmax of `row` at `temperature` in double precision.
std::vector<double> reference_softmax(const std::vector<float>& row, double temperature) {
    double top = row.front();
    for (const float value : row) {
        top = std::max<double>(top, value);
    }
    std::vector<double> terms;
    double sum = 0.0;
    for (const float value : row) {
        terms.push_back(std::exp((value - top) / temperature));
        sum += terms.back();
    }
    for (double& term : terms) {
        term /= sum;
    }
    return terms;
}

void expect_matches_reference(const std::vector<float>& row, float temperature) {
    const RowSoftmax softmax(row, temperature);
    const std::vector<double> expected = reference_softmax(row, temperature);
    double total = 0.0;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double probability = softmax.probability(i);
        total += probability;
        // The scaled logit x is a float: its rounding alone moves e^x by |x| units of float
        // precision.
        const double x = expected[i] > 0.0 ? std::abs(std::log(expected[i])) : 0.0;
        const double tolerance = 3e-7 * (1.0 + x) * expected[i];
        EXPECT_NEAR(probability, expected[i], tolerance) << "entry " << i;
    }
    EXPECT_NEAR(total, 1.0, 1e-5);
}

// Rows of every length the loops cut differently: one value, part of a vector, part of a block,
// whole blocks, and the model's 32,768 columns with a few more.
TEST(RowSoftmax, MatchesTheDoublePrecisionSoftmax) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> logits(-20.0F, 12.0F);
    for (const std::size_t length : {1U, 3U, 4U, 63U, 64U, 65U, 200U, 32768U, 32771U}) {
        for (const float temperature : {0.7F, 1.0F}) {
            SCOPED_TRACE(std::to_string(length) + " values at temperature " +
                         std::to_string(temperature));
            std::vector<float> row(length);
            for (float& value : row) {
                value = logits(random);
            }
            expect_matches_reference(row, temperature);
        }
    }
}

// Where the largest value stands (first, last, inside a later block) and rows whose logits lie
// mostly far below it, as the generated punctuation models' do.
TEST(RowSoftmax, LargestValueAnywhereAndFarLogitsLeftOut) {
    struct Case {
        std::string name;
        std::vector<float> row;
    };
    std::vector<float> far(32768, -10000.0F);
    far[0] = -0.5F;
    far[6] = 0.0F;
    far[8] = -1.2F;
    std::vector<float> last_block(130, -3.0F);
    last_block[129] = 4.0F;
    std::vector<float> first(70, 1.0F);
    first[0] = 2.0F;
    std::vector<float> equal(10, 0.25F);
    const std::vector<Case> cases = {
        {"far logits", far},
        {"largest in the last, partial block", last_block},
        {"largest first", first},
        {"all equal", equal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_matches_reference(c.row, 0.7F);
    }
}

// Two logits 0 and x: the second's probability is e^(x/T) / (1 + e^(x/T)) over the whole range
// of the exponential, up to where its term is dropped.
TEST(RowSoftmax, ExponentialOverItsRange) {
    for (const float x : {-86.9F, -60.0F, -30.0F, -10.5F, -1.0F, -0.34657F, -1e-4F, 0.0F}) {
        SCOPED_TRACE(x);
        const std::vector<float> row = {0.0F, x};
        const RowSoftmax softmax(row, 1.0F);
        const double e = std::exp(static_cast<double>(x));
        EXPECT_NEAR(softmax.probability(1), e / (1.0 + e), 3e-7 * e / (1.0 + e));
        EXPECT_NEAR(softmax.probability(0), 1.0 / (1.0 + e), 3e-7);
    }
    // Past the range the term is left out of the sum: the largest entry keeps probability 1.
    const std::vector<float> row = {0.0F, -90.0F};
    EXPECT_EQ(RowSoftmax(row, 1.0F).probability(0), 1.0F);
}

}  // namespace
}  // namespace razuvod::engine::proofreading
