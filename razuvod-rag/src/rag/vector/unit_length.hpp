#pragma once

#include <span>

namespace razuvod::rag {

// Divides every component by the vector's norm (its squares summed in index order, in 32-bit
// floats). A vector whose squared norm is 0 or not a number stays as it is.
void scale_to_unit_length(std::span<float> vector);

}  // namespace razuvod::rag
