#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// The speaker-embedding networks the program ships. The text form is the variant name, as
// the settings store it.
enum class WeSpeakerModelType : std::uint8_t {
    VoxCelebResNet34 = 0,
    VoxBlink2SamResNet34Ft = 1,
    VoxCelebEcapaTdnn512 = 2,
};

std::string_view wespeaker_model_type_name(WeSpeakerModelType type);

// The exact, case-sensitive variant name; anything else fails with
// EngineError::InvalidParameter listing the valid names.
Result<WeSpeakerModelType> wespeaker_model_type_from_str(
    std::string_view text, Location where = std::source_location::current());

// The model file of the type, looked up with ort::embedded_model. The same names are given
// to rz_embed_model in this area's CMakeLists.txt.
std::string_view wespeaker_model_file_name(WeSpeakerModelType type);

// The samples (at 16 kHz) of one analysis window of the type.
std::int32_t wespeaker_window_samples(WeSpeakerModelType type);

// The length of the embedding the network returns.
std::size_t wespeaker_embedding_size(WeSpeakerModelType type);

}  // namespace razuvod::engine
