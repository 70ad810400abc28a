#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace razuvod::engine::pyannote {

enum class Problem {
    BinaryClassification,
    MonoLabelClassification,
    MultiLabelClassification,
    Representation,
    Regression
};

enum class Resolution { Frame, Chunk };

// The task the segmentation network was trained for. Carried with the model; detection reads
// none of it.
struct Specifications {
    std::optional<std::size_t> powerset_max_classes;
    std::vector<std::string> classes;
    std::optional<float> min_duration;
    std::pair<float, float> warm_up{0.0F, 0.0F};
    float duration = 0.0F;
    Problem problem = Problem::MonoLabelClassification;
    Resolution resolution = Resolution::Frame;
    bool permutation_invariant = false;

    // Three local speakers, at most two at a time, over 10-second chunks, one output per frame.
    static Specifications new_pyannote_audio();
};

}  // namespace razuvod::engine::pyannote
