#pragma once

#include <span>
#include <vector>

namespace razuvod::engine {

// A vector kept at unit Euclidean length; one whose squared norm is not positive (a zero
// vector, or one holding a NaN) is kept unchanged.
struct NormalizedVec {
    std::vector<float> vec;

    NormalizedVec() = default;
    explicit NormalizedVec(std::span<const float> values);

    // Replaces the held vector by the normalised values (no blending with the old one).
    void update(std::span<const float> values);

    bool operator==(const NormalizedVec&) const = default;
};

// 1 − (a · b) over the first min(|a|, |b|) positions, without dividing by the norms: the cosine
// distance of unit vectors. A zero vector is at distance 1 from everything.
float dot_distance(std::span<const float> a, std::span<const float> b);

}  // namespace razuvod::engine
