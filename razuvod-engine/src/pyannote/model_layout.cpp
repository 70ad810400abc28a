/*
 * Fills in the fixed task description for the segmentation network.
 */
#include "pyannote/model_layout.hpp"

namespace razuvod::engine::pyannote {

// Three classes with at most two at once make 1 + 3 + 3 = 7 combinations, the class count that
// model.cpp requires of the output.
Specifications Specifications::new_pyannote_audio() {
    return Specifications{
        .powerset_max_classes = 2,
        .classes = {"speaker#1", "speaker#2", "speaker#3"},
        .min_duration = std::nullopt,
        .warm_up = {0.0F, 0.0F},
        .duration = 10.0F,
        .problem = Problem::MonoLabelClassification,
        .resolution = Resolution::Frame,
        .permutation_invariant = true,
    };
}

}  // namespace razuvod::engine::pyannote
