#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace razuvod::engine {

// A two-dimensional array of features: one row per frame, one column per mel bin, row-major.
struct FeatureArray {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> values;

    std::span<const float> row(std::size_t index) const {
        return std::span<const float>(values).subspan(index * cols, cols);
    }
};

}  // namespace razuvod::engine
