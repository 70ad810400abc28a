#pragma once

#include <cstddef>
#include <span>

namespace razuvod::engine::proofreading {

// The softmax of one row of logits at a temperature, read at a few of its entries: the largest
// logit and the sum of the exponentials are found once, in SIMD loops, since a row of the
// punctuation model holds 32,768 logits and a pass reads one row per gap.
class RowSoftmax {
  public:
    // `row` must not be empty and must outlive the object.
    RowSoftmax(std::span<const float> row, float temperature);

    // The probability of entry `index`, which must lie in the row.
    float probability(std::size_t index) const;

  private:
    float scaled(std::size_t index) const;

    std::span<const float> row_;
    float top_;
    float inverse_temperature_;
    float sum_;
};

}  // namespace razuvod::engine::proofreading
