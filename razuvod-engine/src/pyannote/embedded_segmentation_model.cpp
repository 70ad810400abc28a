/*
 * Finds the segmentation network among the embedded models and builds a Model from it. The file
 * name serves both as the lookup key and as the opening of shape error messages.
 */
#include "pyannote/embedded_segmentation_model.hpp"

#include <utility>

#include "error_stack/intake.hpp"
#include "ort/embedded_model.hpp"

namespace razuvod::engine::pyannote {

Result<Model> load_embedded_segmentation_model(Location where) {
    const ort::ModelBytes bytes = RZ_TRY(ort::embedded_model(SEGMENTATION_MODEL_FILE_NAME, where));
    auto model = Model::new_from_memory(bytes.bytes(), Specifications::new_pyannote_audio(),
                                        SEGMENTATION_MODEL_FILE_NAME);
    if (!model) {
        // Model reports its own error type; this turns it into the error stack of Result, with the
        // caller's location.
        return std::unexpected(to_error_stack(std::move(model).error(), where));
    }
    return *std::move(model);
}

}  // namespace razuvod::engine::pyannote
