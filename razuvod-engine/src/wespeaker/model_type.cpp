/*
 * Keeps the fixed facts about each speaker model in one table and answers lookups from it. The
 * getters go from type to row through info, by index. wespeaker_model_type_from_str goes the other
 * way, comparing names row by row, and reports an error for an unknown name where info would fall
 * back to a row.
 */
#include "wespeaker/model_type.hpp"

#include <string>

#include "error/engine_error.hpp"

namespace razuvod::engine {

namespace {

struct ModelInfo {
    WeSpeakerModelType type;
    std::string_view name;
    std::string_view file_name;
    std::int32_t window_samples;
    std::size_t embedding_size;
};

// Rows must stay in the order of the enum values, since info uses the value as the index. At 16
// kHz the windows last 2, 2.02 and 3 seconds.
constexpr ModelInfo MODELS[] = {
    {WeSpeakerModelType::VoxCelebResNet34, "VoxCelebResNet34", "wespeaker_voxceleb_resnet34.onnx",
     32000, 256},
    {WeSpeakerModelType::VoxBlink2SamResNet34Ft, "VoxBlink2SamResNet34Ft",
     "wespeaker_voxblink2_samresnet34_ft.onnx", 32320, 256},
    {WeSpeakerModelType::VoxCelebEcapaTdnn512, "VoxCelebEcapaTdnn512",
     "wespeaker_voxceleb_ecapa_tdnn512.onnx", 48000, 512},
};

// Any value outside the table is treated as the last type.
const ModelInfo& info(WeSpeakerModelType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(MODELS) ? MODELS[index] : MODELS[std::size(MODELS) - 1];
}

}  // namespace

std::string_view wespeaker_model_type_name(WeSpeakerModelType type) {
    return info(type).name;
}

Result<WeSpeakerModelType> wespeaker_model_type_from_str(std::string_view text, Location where) {
    for (const ModelInfo& model : MODELS) {
        if (model.name == text) {
            return model.type;
        }
    }
    // The valid names are spelled out by hand in this message, so a new row in MODELS needs the
    // text changed too.
    return fail(EngineError::invalid_parameter(
                    "Invalid WeSpeakerModelType '" + std::string(text) +
                    "'. Valid options are: VoxCelebResNet34, VoxBlink2SamResNet34Ft, "
                    "VoxCelebEcapaTdnn512."),
                where);
}

std::string_view wespeaker_model_file_name(WeSpeakerModelType type) {
    return info(type).file_name;
}

std::int32_t wespeaker_window_samples(WeSpeakerModelType type) {
    return info(type).window_samples;
}

std::size_t wespeaker_embedding_size(WeSpeakerModelType type) {
    return info(type).embedding_size;
}

}  // namespace razuvod::engine
