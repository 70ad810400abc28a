#pragma once

#include <cstdint>

#include "json/json_form.hpp"

namespace razuvod::app::bench {

// Which library a GPU device is chosen for.
enum class GGMLGpuExecutor : std::uint8_t {
    LLamaCpp = 0,    // llama.cpp: the language models
    WhisperCpp = 1,  // whisper.cpp: the Whisper recognisers
};

// The value name: "LLamaCpp" or "WhisperCpp".
void write_json(json::Writer& writer, GGMLGpuExecutor executor);
json::ReadResult<GGMLGpuExecutor> read_json(const json::Tree& value, json::As<GGMLGpuExecutor>);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<GGMLGpuExecutor>);

}  // namespace razuvod::app::bench
