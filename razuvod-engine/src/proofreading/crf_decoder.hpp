#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace razuvod::engine::proofreading {

// The mark of one gap: 0 none, 1 comma "、", 2 full stop "。".
using Label = std::uint32_t;

// The log-scores of labels 0, 1 and 2 for one gap.
using Emission = std::array<float, 3>;

// Viterbi decoding of per-gap scores with fixed label transitions, which penalise two marks in
// consecutive gaps (two full stops most).
class CrfDecoder {
  public:
    // [from label][to label], row by row.
    std::array<float, 9> transitions = {
        0.0F, 0.0F,  0.0F,   // from none
        0.0F, -1.0F, -2.0F,  // from comma
        0.0F, -2.0F, -8.0F,  // from full stop
    };

    // One label per emission. Along the path, ties go to the lower previous label; at the last
    // gap they go to the higher label. Emissions hold log-probabilities or minus infinity.
    std::vector<Label> decode(std::span<const Emission> emissions) const;
};

}  // namespace razuvod::engine::proofreading
