#pragma once

#include <span>
#include <vector>

namespace razuvod::engine {

// A copy of the values divided by their Euclidean norm; unchanged when the squared norm is not
// positive (all zeros stay zeros). Separators keep features and centroids in this form.
std::vector<float> unit_length_copy(std::span<const float> values);

}  // namespace razuvod::engine
