#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace razuvod::engine::pyannote {

// A dense row-major three-dimensional array of 32-bit floats: the model's input
// [chunks, channels, samples] and output [chunks, frames, classes].
struct Array3 {
    std::array<std::size_t, 3> shape{0, 0, 0};
    std::vector<float> values;

    float at(std::size_t i, std::size_t j, std::size_t k) const {
        return values[(i * shape[1] + j) * shape[2] + k];
    }
};

}  // namespace razuvod::engine::pyannote
