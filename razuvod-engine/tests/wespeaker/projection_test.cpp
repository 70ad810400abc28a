/*
 * Pins how vectors of several lengths are reduced to 256 values of unit length, with zero vectors
 * left at zero. The tests first fix the projection matrix itself, then use its first row to check
 * the product, and last compare input lengths against results built with local helpers.
 */
#include "wespeaker/projection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace razuvod::engine {
namespace {

float norm(const std::vector<float>& values) {
    return std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0f));
}

std::vector<float> ramp(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = std::sin(0.37f * static_cast<float>(i)) + 0.1f;
    }
    return values;
}

TEST(Projection, MatrixHasItsFixedSigns) {
    const std::vector<float>& matrix = get_projection();
    // 131072 is 512 rows of 256 values, and 0.0625 is 1/sqrt(256), which gives each row a length
    // of 1.
    ASSERT_EQ(matrix.size(), 131072u);
    EXPECT_TRUE(std::all_of(matrix.begin(), matrix.end(),
                            [](float v) { return v == 0.0625f || v == -0.0625f; }));
    EXPECT_EQ(std::count(matrix.begin(), matrix.end(), 0.0625f), 65594);

    // Row 0: − + − − − + − + − − + − − − + +
    const int signs[] = {-1, 1, -1, -1, -1, 1, -1, 1, -1, -1, 1, -1, -1, -1, 1, 1};
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(matrix[j], 0.0625f * static_cast<float>(signs[j])) << j;
    }

    // Every sign, as stored embeddings depend on them: FNV-1a over the sign bits.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The hash depends on order, so two signs that trade places are caught here though the count
    // above stays the same.
    for (const float v : matrix) {
        hash = (hash ^ (v > 0.0f ? 1U : 0U)) * 0x100000001b3ULL;
    }
    EXPECT_EQ(hash, 16308605042456534481ULL);
}

TEST(Projection, UnitVectorProjectsToItsMatrixRow) {
    std::vector<float> e0(512, 0.0f);
    e0[0] = 1.0f;
    const std::vector<float> projected = project_to_256(e0);
    const std::vector<float>& matrix = get_projection();
    EXPECT_THAT(projected, ::testing::ElementsAreArray(matrix.begin(), matrix.begin() + 256));
    // Row 0 already has length 1 (256 * 0.0625^2 = 1), so normalising leaves its values exactly as
    // stored.
    EXPECT_FLOAT_EQ(norm(projected), 1.0f);
}

TEST(Projection, LengthDecidesBetweenNormalisingCuttingAndProjecting) {
    const std::vector<float> v256 = ramp(256);
    const std::vector<float> v300 = ramp(300);
    const std::vector<float> v100 = ramp(100);
    const std::vector<float> v600 = ramp(600);

    auto normalised = [](std::vector<float> values) {
        const float n = norm(values);
        for (float& value : values) {
            value *= 1.0f / n;
        }
        return values;
    };
    // resize works both ways: it pads 100 values with zeros up to 512, and cuts 300 down to 256 or
    // 600 down to 512.
    auto padded = [](std::vector<float> values, std::size_t size) {
        values.resize(size, 0.0f);
        return values;
    };

    // Inputs of 256 and 300 values do not go through the matrix; those of 100 and 600 do, as 512
    // values.
    EXPECT_THAT(project_to_256(v256), ::testing::Pointwise(::testing::FloatEq(), normalised(v256)));
    EXPECT_THAT(project_to_256(v300),
                ::testing::Pointwise(::testing::FloatEq(), normalised(padded(v300, 256))));
    EXPECT_EQ(project_to_256(v100), project_to_256(padded(v100, 512)));
    EXPECT_EQ(project_to_256(v600), project_to_256(padded(v600, 512)));
    for (const auto* input : {&v256, &v300, &v100, &v600}) {
        const std::vector<float> out = project_to_256(*input);
        ASSERT_EQ(out.size(), 256u);
        EXPECT_NEAR(norm(out), 1.0f, 1e-5f);
    }
}

TEST(Projection, ZeroVectorsStayZero) {
    // Dividing by a zero norm would give NaN. The empty vector also has to come out as 256 zeros.
    for (const std::size_t size : {0u, 100u, 256u, 512u}) {
        EXPECT_EQ(project_to_256(std::vector<float>(size, 0.0f)), std::vector<float>(256, 0.0f))
            << size;
    }
}

}  // namespace
}  // namespace razuvod::engine
