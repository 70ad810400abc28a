#pragma once

// Synthetic speaker embeddings for the separator tests: exact directions built from the
// coordinate axes, and seeded noisy voices around random centres.

#include <array>
#include <cmath>
#include <cstddef>
#include <random>

#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/unit_length.hpp"

namespace razuvod::engine::synthetic {

using Voice = std::array<float, PROJECTED_SIZE>;

inline Voice axis(std::size_t index) {
    Voice v{};
    v[index] = 1.0f;
    return v;
}

// The unit vector at the given cosine distance from axis `from`, turned towards axis `towards`.
inline Voice at_distance(std::size_t from, double distance, std::size_t towards) {
    const double cosine = 1.0 - distance;
    Voice v{};
    v[from] = static_cast<float>(cosine);
    v[towards] = static_cast<float>(std::sqrt(1.0 - cosine * cosine));
    return v;
}

inline Voice unit(const Voice& v) {
    const std::vector<float> normalised = unit_length_copy(v);
    Voice out{};
    std::copy(normalised.begin(), normalised.end(), out.begin());
    return out;
}

// The unit vector along (x, y, z) in the space of axes 0, 1 and 2.
inline Voice planar(float x, float y, float z) {
    Voice v{};
    v[0] = x;
    v[1] = y;
    v[2] = z;
    return unit(v);
}

// Seeded voices: random unit centres (nearly orthogonal in 256 dimensions) and chunks scattered
// around them with independent Gaussian noise per component.
class VoiceGenerator {
  public:
    explicit VoiceGenerator(unsigned seed) : random_(seed) {}

    Voice centre() {
        Voice v{};
        for (float& x : v) {
            x = static_cast<float>(normal_(random_));
        }
        return unit(v);
    }

    Voice around(const Voice& centre, double noise) {
        Voice v{};
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = centre[i] + static_cast<float>(noise * normal_(random_));
        }
        return unit(v);
    }

    std::mt19937& random() { return random_; }

  private:
    std::mt19937 random_;
    std::normal_distribution<double> normal_;
};

}  // namespace razuvod::engine::synthetic
