/*
 * Brings an embedding of any length to a fixed number of values at unit length. A constant seed is
 * expanded into a ChaCha key, and the keystream, counted up from block zero, decides the sign of
 * the matrix entries, so the same matrix arises in any run. The matrix is built on first need and
 * then shared. Inputs that are merely copied or cut never touch it, but both paths end in the same
 * normalisation.
 */
#include "wespeaker/projection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace razuvod::engine {

namespace {

// The whole matrix follows from this value, so another seed would make new embeddings incomparable
// with earlier ones.
constexpr std::uint64_t SEED = 0x9E3779B97F4A7C15ULL;
// This is 1/16, so a matrix row of 256 entries has unit length: 256 × 0.0625² = 1.
constexpr float ENTRY = 0.0625f;

std::uint32_t rotr32(std::uint32_t value, std::uint32_t shift) {
    // A 32-bit value must not be shifted by 32, which is undefined, so a zero rotation returns
    // early.
    shift &= 31;
    return shift == 0 ? value : (value >> shift) | (value << (32 - shift));
}

// The shift must lie between 1 and 31; quarter_round passes 16, 12, 8 and 7.
std::uint32_t rotl32(std::uint32_t value, int shift) {
    return (value << shift) | (value >> (32 - shift));
}

// The eight key words from the 64-bit seed, by a permuted congruential generator.
std::array<std::uint32_t, 8> expand_seed(std::uint64_t state) {
    constexpr std::uint64_t MULTIPLIER = 6364136223846793005ULL;
    constexpr std::uint64_t INCREMENT = 11634580027462260723ULL;
    std::array<std::uint32_t, 8> key{};
    for (std::uint32_t& word : key) {
        state = state * MULTIPLIER + INCREMENT;
        const auto xorshifted = static_cast<std::uint32_t>((state >> 45) ^ (state >> 27));
        // The top five bits of the state choose the rotation, which is therefore 0 to 31.
        word = rotr32(xorshifted, static_cast<std::uint32_t>(state >> 59));
    }
    return key;
}

// The additions wrap modulo 2^32. Each step reads a word the step before has just changed, so the
// order is part of the result.
void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 7);
}

// ChaCha with 12 rounds: one 16-word block of the keystream for the given block counter.
std::array<std::uint32_t, 16> chacha12_block(const std::array<std::uint32_t, 8>& key,
                                             std::uint64_t counter) {
    std::array<std::uint32_t, 16> input{
        0x61707865,
        0x3320646e,
        0x79622d32,
        0x6b206574,  // "expand 32-byte k"
        key[0],
        key[1],
        key[2],
        key[3],
        key[4],
        key[5],
        key[6],
        key[7],
        static_cast<std::uint32_t>(counter),
        static_cast<std::uint32_t>(counter >> 32),
        0,
        0,
    };
    std::array<std::uint32_t, 16> x = input;
    // One pass mixes the four columns and then the four diagonals, which is two rounds, so six
    // passes make twelve.
    for (int round = 0; round < 6; ++round) {
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Without adding the starting words back, the rounds could be run backwards from the
        // block, and the keystream would not be ChaCha's.
        x[i] += input[i];
    }
    return x;
}

void normalise(std::vector<float>& values) {
    float sum = 0.0f;
    for (const float value : values) {
        sum += value * value;
    }
    // A sum of zero would divide by zero, so such a vector stays as it is. For {3, 4} the sum is
    // 25 and the scale 0.2, giving {0.6, 0.8}.
    if (sum > 0.0f) {
        const float scale = 1.0f / std::sqrt(sum);
        for (float& value : values) {
            value *= scale;
        }
    }
}

}  // namespace

std::vector<float> build_projection() {
    const std::array<std::uint32_t, 8> key = expand_seed(SEED);
    std::vector<float> matrix(PROJECTION_ROWS * PROJECTED_SIZE);
    std::uint64_t counter = 0;
    // The inner loop advances m by 16 without checking the end. That fits because 512 × 256 =
    // 131072 entries are exactly 8192 blocks; a size that is no multiple of 16 would be overrun.
    for (std::size_t m = 0; m < matrix.size(); ++counter) {
        for (const std::uint32_t word : chacha12_block(key, counter)) {
            matrix[m++] = (word & 0x80000000U) != 0 ? ENTRY : -ENTRY;
        }
    }
    return matrix;
}

const std::vector<float>& get_projection() {
    // The language makes concurrent first callers wait until this initialisation is complete.
    static const std::vector<float> PROJECTION = build_projection();
    return PROJECTION;
}

std::vector<float> project_to_256(std::span<const float> embedding) {
    std::vector<float> out(PROJECTED_SIZE, 0.0f);
    const std::size_t n = embedding.size();
    if (n == PROJECTED_SIZE || (n > PROJECTED_SIZE && n < PROJECTION_ROWS)) {
        std::copy_n(embedding.begin(), PROJECTED_SIZE, out.begin());
    } else {
        std::vector<float> input(PROJECTION_ROWS, 0.0f);
        // Positions past the copied values stay zero and add nothing to the sums, so a short
        // embedding of n values uses only the first n matrix rows.
        std::copy_n(embedding.begin(), std::min(n, PROJECTION_ROWS), input.begin());
        const std::vector<float>& matrix = get_projection();
        for (std::size_t j = 0; j < PROJECTED_SIZE; ++j) {
            float sum = 0.0f;
            for (std::size_t i = 0; i < PROJECTION_ROWS; ++i) {
                sum += input[i] * matrix[i * PROJECTED_SIZE + j];
            }
            out[j] = sum;
        }
    }
    normalise(out);
    return out;
}

}  // namespace razuvod::engine
