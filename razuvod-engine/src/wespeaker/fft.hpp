#pragma once

#include <cstdint>
#include <span>

// A radix-2 complex FFT in single precision over a precomputed sine table, in place. Shared by
// the speaker features and the speech recognisers' own feature routine.
namespace razuvod::engine::fft {

// Fills table[0 .. n + n/4) with sin(2πk/n) for a transform of length n (a power of two),
// by a recurrence rather than a sine call per entry.
void make_sintbl(int n, std::span<float> table);

// Fills table[0 .. n) with the input permutation of a transform of length n.
void make_bit_reversal(int n, std::span<std::int32_t> table);

// Transforms the complex sequence (re, im) of length |n| in place: forward for n > 0
// (X[k] = Σ x[m]·e^(−2πi·km/N), unscaled), inverse for n < 0 (divided by N), nothing for 0.
// The tables are those of make_bit_reversal and make_sintbl for |n|.
void fft(std::span<const std::int32_t> bit_reversal, std::span<const float> sine_table,
         std::span<float> re, std::span<float> im, int n);

}  // namespace razuvod::engine::fft
