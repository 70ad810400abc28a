#include "proofreading/row_softmax.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace razuvod::engine::proofreading {
namespace {

// Four values side by side in GCC's vector extension, one SSE register: the loops below work on
// whole vectors, so they run as SIMD code on every x86-64 processor.
constexpr std::size_t LANES = 4;
// Values per block (four cache lines): the sum skips a block whose largest value gives no term.
constexpr std::size_t BLOCK = 64;
constexpr std::size_t VALUES_PER_LINE = 16;
constexpr std::size_t PREFETCH_AHEAD = 2048;
using Floats = float __attribute__((vector_size(LANES * sizeof(float))));
using Ints = std::int32_t __attribute__((vector_size(LANES * sizeof(std::int32_t))));

// Below this a scaled logit's exponential (under 1.7e-38) is left out of the sum, whose largest
// term is e^0 = 1; NaN is left out as well.
constexpr float LOWEST_EXPONENT = -87.0F;

// The row's values from `at` on, as a full vector: past the row's end, `fill`.
Floats load(std::span<const float> row, std::size_t at, float fill) {
    Floats vector;
    if (at + LANES <= row.size()) {
        std::memcpy(&vector, row.data() + at, sizeof(vector));
        return vector;
    }
    for (std::size_t k = 0; k < LANES; ++k) {
        vector[k] = at + k < row.size() ? row[at + k] : fill;
    }
    return vector;
}

// e^x lane by lane for x in [LOWEST_EXPONENT, 0] within two units in the last place (smaller x
// give e^LOWEST_EXPONENT): x = n ln 2 + r with |r| <= ln 2 / 2, e^r by Cephes' polynomial, 2^n
// written into the exponent bits.
Floats exponential(Floats x) {
    constexpr float LOG2_E = 1.44269504088896341F;
    // ln 2 in two parts, so that n ln 2 is subtracted exactly for every n used here.
    constexpr float LN2_HIGH = 0.693359375F;
    constexpr float LN2_LOW = -2.12194440e-4F;
    // Adding and subtracting 1.5 x 2^23 rounds a float of magnitude below 2^22 to an integer.
    constexpr float ROUND = 12582912.0F;
    x = x > LOWEST_EXPONENT ? x : LOWEST_EXPONENT;
    const Floats n = (x * LOG2_E + ROUND) - ROUND;
    const Floats r = (x - n * LN2_HIGH) - n * LN2_LOW;
    Floats p = r * 1.9875691500e-4F + 1.3981999507e-3F;
    p = p * r + 8.3334519073e-3F;
    p = p * r + 4.1665795894e-2F;
    p = p * r + 1.6666665459e-1F;
    p = p * r + 5.0000001201e-1F;
    p = p * r * r + r + 1.0F;
    // n lies in [-126, 0]: 2^n is a normal float.
    const Ints exponent_bits = (__builtin_convertvector(n, Ints) + 127) << 23;
    return p * std::bit_cast<Floats>(exponent_bits);
}

// The largest value of a vector.
float largest_lane(Floats values) {
    float top = values[0];
    for (std::size_t k = 1; k < LANES; ++k) {
        top = values[k] > top ? values[k] : top;
    }
    return top;
}

Floats larger(Floats a, Floats b) {
    return a > b ? a : b;
}

// The largest value of the block that starts at `begin`. A whole block is read in four
// independent chains, so that the loads of all its cache lines are under way at once: the rows
// come from memory, just written by the model run.
float block_largest(std::span<const float> row, std::size_t begin) {
    if (begin + BLOCK > row.size()) {
        Floats lanes = load(row, begin, row.front());
        for (std::size_t at = begin + LANES; at < row.size(); at += LANES) {
            lanes = larger(lanes, load(row, at, row.front()));
        }
        return largest_lane(lanes);
    }
    constexpr std::size_t CHAINS = 4;
    // The processor's prefetcher stops at page boundaries; asking for the lines 8 KiB ahead
    // keeps the row streaming in.
    if (begin + PREFETCH_AHEAD + BLOCK <= row.size()) {
        for (std::size_t line = 0; line < BLOCK; line += VALUES_PER_LINE) {
            __builtin_prefetch(row.data() + begin + PREFETCH_AHEAD + line);
        }
    }
    std::array<Floats, CHAINS> lanes;
    for (std::size_t c = 0; c < CHAINS; ++c) {
        std::memcpy(&lanes[c], row.data() + begin + c * LANES, sizeof(Floats));
    }
    for (std::size_t at = begin + CHAINS * LANES; at < begin + BLOCK; at += CHAINS * LANES) {
        for (std::size_t c = 0; c < CHAINS; ++c) {
            Floats values;
            std::memcpy(&values, row.data() + at + c * LANES, sizeof(Floats));
            lanes[c] = larger(lanes[c], values);
        }
    }
    return largest_lane(larger(larger(lanes[0], lanes[1]), larger(lanes[2], lanes[3])));
}

}  // namespace

RowSoftmax::RowSoftmax(std::span<const float> row, float temperature)
    : row_(row), top_(row.front()), inverse_temperature_(1.0F / temperature), sum_(0.0F) {
    // The largest value of each block, and of the row.
    std::vector<float> block_tops((row.size() + BLOCK - 1) / BLOCK);
    for (std::size_t block = 0; block < block_tops.size(); ++block) {
        block_tops[block] = block_largest(row, block * BLOCK);
        top_ = block_tops[block] > top_ ? block_tops[block] : top_;
    }

    // The sum of the exponentials, over the blocks that hold a term: most logits of a row lie
    // far below its largest, and most blocks then add nothing.
    Floats sums = {};
    for (std::size_t block = 0; block < block_tops.size(); ++block) {
        if (!((block_tops[block] - top_) * inverse_temperature_ >= LOWEST_EXPONENT)) {
            continue;
        }
        // Summed block by block, so that rounding grows with the blocks, not with the values.
        const std::size_t end = std::min(row.size(), (block + 1) * BLOCK);
        Floats block_sums = {};
        for (std::size_t at = block * BLOCK; at < end; at += LANES) {
            // NaN past the row's end: no term.
            const Floats x = (load(row, at, std::nanf("")) - top_) * inverse_temperature_;
            block_sums += x >= LOWEST_EXPONENT ? exponential(x) : Floats{};
        }
        sums += block_sums;
    }
    for (std::size_t k = 0; k < LANES; ++k) {
        sum_ += sums[k];
    }
}

float RowSoftmax::scaled(std::size_t index) const {
    return (row_[index] - top_) * inverse_temperature_;
}

float RowSoftmax::probability(std::size_t index) const {
    return std::exp(scaled(index)) / sum_;
}

}  // namespace razuvod::engine::proofreading
