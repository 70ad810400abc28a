/*
 * Finds the best-scoring label sequence by one forward sweep, then one backward walk. score[t][j]
 * is the best total of a path ending at gap t with label j, and back[t][j] the label before it.
 */
#include "proofreading/crf_decoder.hpp"

#include <cmath>
#include <limits>

namespace razuvod::engine::proofreading {

std::vector<Label> CrfDecoder::decode(std::span<const Emission> emissions) const {
    const std::size_t n = emissions.size();
    if (n == 0) {
        return {};
    }
    std::vector<std::array<float, 3>> score(n);
    std::vector<std::array<Label, 3>> back(n, {0, 0, 0});
    score[0] = emissions[0];
    for (std::size_t t = 1; t < n; ++t) {
        for (Label j = 0; j < 3; ++j) {
            float best = emissions[t][j] + (score[t - 1][0] + transitions[j]);
            // Every comparison with NaN is false, so a NaN left here would shut out labels 1 and
            // 2.
            if (std::isnan(best)) {
                best = -std::numeric_limits<float>::infinity();
            }
            Label from = 0;
            for (Label i = 1; i < 3; ++i) {
                const float candidate =
                    emissions[t][j] + (score[t - 1][i] + transitions[i * 3 + j]);
                if (candidate > best) {
                    best = candidate;
                    from = i;
                }
            }
            score[t][j] = best;
            back[t][j] = from;
        }
    }
    const auto& last = score[n - 1];
    // Two gaps of {-1, -0.5, -9} both end at -1.5 for labels 0 and 1; the tie gives {0, 1}.
    Label label = last[0] <= last[1] ? 1 : 0;
    if (last[label] <= last[2]) {
        label = 2;
    }
    std::vector<Label> labels(n);
    labels[n - 1] = label;
    // back[0] has no predecessor, so the walk stops at 1.
    for (std::size_t t = n - 1; t >= 1; --t) {
        labels[t - 1] = back[t][labels[t]];
    }
    return labels;
}

}  // namespace razuvod::engine::proofreading
