// The cosine of many rows at once against the cosine of one pair: the same float for every row,
// whatever the row count, the dimension, zero rows and rows holding not-a-number.

#include "rag/vector/cosine.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace razuvod::rag {
namespace {

TEST(CosineTest, ManyRowsAtOnceGiveEveryRowTheBitsOfItsOwnCosine) {
    // The fixed seed repeats the same rows on every run, so a failure can be reproduced.
    std::mt19937 random(4);
    std::normal_distribution<float> normal;
    for (const std::size_t dim : {1u, 3u, 20u, 256u}) {
        for (const std::size_t count : {0u, 1u, 7u, 8u, 9u, 41u}) {
            std::vector<float> query(dim);
            for (float& x : query) {
                x = normal(random);
            }
            std::vector<float> rows(count * dim);
            for (float& x : rows) {
                x = normal(random);
            }
            // Row 1 becomes all zeros and row 2 starts with not-a-number, which takes at least
            // three rows. With dim 3, elements 3 to 5 are zeroed and element 6 is the
            // not-a-number.
            if (count > 2) {
                std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(dim), dim, 0.0f);
                rows[2 * dim] = std::numeric_limits<float>::quiet_NaN();
            }
            std::vector<float> norms(count);
            for (std::size_t r = 0; r < count; ++r) {
                // Taken after the special rows are in place, so the norms match the data that is
                // scored.
                norms[r] = squared_norm(std::span(rows).subspan(r * dim, dim));
            }
            std::vector<float> out(count);
            cosine_of_rows(query, rows, norms, out);
            for (std::size_t r = 0; r < count; ++r) {
                const float single = cosine(query, std::span(rows).subspan(r * dim, dim));
                // Compares bits because not-a-number is unequal to itself as a float, while 0.0
                // and -0.0 would pass as equal.
                EXPECT_EQ(std::bit_cast<std::uint32_t>(out[r]), std::bit_cast<std::uint32_t>(single))
                    << "dim " << dim << ", " << count << " rows, row " << r;
            }
        }
    }
}

TEST(CosineTest, AZeroQueryScoresEveryRowZero) {
    const std::vector<float> rows = {1, 2, 3, 4};
    // Starts at 5 so that a score left unwritten cannot pass for zero.
    std::vector<float> out(2, 5.0f);
    // The norms are squared lengths: 1 + 4 = 5 for the first row and 9 + 16 = 25 for the second.
    cosine_of_rows(std::vector<float>(2, 0.0f), rows, std::vector{5.0f, 25.0f}, out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace razuvod::rag
