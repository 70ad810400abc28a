#pragma once

#include <source_location>
#include <string_view>

#include "error_stack/result.hpp"
#include "pyannote/model.hpp"

namespace razuvod::engine::pyannote {

// File name of the segmentation network among the program's embedded models.
inline constexpr std::string_view SEGMENTATION_MODEL_FILE_NAME = "pyannote_segmentation.onnx";

// The embedded segmentation network with the task description of new_pyannote_audio.
Result<Model> load_embedded_segmentation_model(Location where = std::source_location::current());

}  // namespace razuvod::engine::pyannote
