/*
 * Computes an in-place FFT from two tables that the caller prepares for the length.
 * make_bit_reversal gives the order in which fft rearranges its input; make_sintbl gives the
 * sines, from which fft also takes cosines by reading a quarter turn ahead. After the reordering,
 * fft merges ever longer sub-transforms until one covers the whole length.
 */
#include "wespeaker/fft.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace razuvod::engine::fft {

void make_sintbl(int n, std::span<float> table) {
    const int n2 = n / 2;
    const int n4 = n / 4;
    const int n8 = n / 8;
    const float t = std::sin(3.1415927f / static_cast<float>(n));
    // dc starts as 1 - cos(2π/n) and ds as sin(2π/n), the first steps of cosine and sine. The loop
    // fills sines upwards from 0 and cosines downwards from n4, stopping short of n8 on both
    // sides.
    float dc = 2.0f * t * t;
    float ds = std::sqrt(dc * (2.0f - dc));
    const float step = 2.0f * dc;
    float c = 1.0f;
    float s = 0.0f;
    table[n4] = 1.0f;
    table[0] = 0.0f;
    if (n >= 16) {
        for (int i = 1; i < n8; ++i) {
            s += ds;
            table[i] = s;
            c -= dc;
            dc += step * c;
            ds -= step * s;
            table[n4 - i] = c;
        }
    }
    if (n8 != 0) {
        table[n8] = 0.70710677f;
    }
    for (int i = 0; i < n4; ++i) {
        table[n2 - i] = table[i];
    }
    // From i = n2 on, this reads entries the same loop has written, so the sign flips back for the
    // extra quarter.
    for (int i = 0; i < n2 + n4; ++i) {
        table[i + n2] = -table[i];
    }
}

void make_bit_reversal(int n, std::span<std::int32_t> table) {
    const int half = n / 2;
    int j = 0;
    for (int i = 0; i < n; ++i) {
        table[i] = j;
        // Adds one to j with the carry running from the top bit down: n = 8 gives 0, 4, 2, 6, 1,
        // 5, 3, 7.
        int k = half;
        while (k <= j && k > 0) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

void fft(std::span<const std::int32_t> bit_reversal, std::span<const float> sine_table,
         std::span<float> re, std::span<float> im, int n) {
    if (n == 0) {
        return;
    }
    const bool inverse = n < 0;
    const int size = std::abs(n);
    const int quarter = size / 4;

    for (int i = 0; i < size; ++i) {
        const int j = bit_reversal[i];
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }

    for (int k = 1; k < size; k *= 2) {
        const int d = size / (2 * k);
        int h = 0;
        for (int j = 0; j < k; ++j) {
            const float c = sine_table[h + quarter];
            const float s = inverse ? -sine_table[h] : sine_table[h];
            for (int i = j; i < size; i += 2 * k) {
                const int ik = i + k;
                const float dx = s * im[ik] + c * re[ik];
                const float dy = c * im[ik] - s * re[ik];
                // The entry at ik is written first because it needs the old value at i, which the
                // next line changes.
                re[ik] = re[i] - dx;
                re[i] += dx;
                im[ik] = im[i] - dy;
                im[i] += dy;
            }
            h += d;
        }
    }

    if (inverse) {
        const float scale = static_cast<float>(size);
        for (int i = 0; i < size; ++i) {
            re[i] /= scale;
            im[i] /= scale;
        }
    }
}

}  // namespace razuvod::engine::fft
