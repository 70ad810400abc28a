#pragma once

#include <cstdint>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::app {

// What one capture device produces in a recording.
enum class AudioDeviceOutputType : std::uint8_t {
    Audio,  // a recording file
    Text,   // a transcript text file
};

// "Audio" or "Text".
std::string_view audio_device_output_type_name(AudioDeviceOutputType type);

// The name as a JSON string.
void write_json(json::Writer& writer, AudioDeviceOutputType type);
// "Audio" or "Text", and the older forms "sound" and "text" (case-sensitive).
json::ReadResult<AudioDeviceOutputType> read_json(const json::Tree& value,
                                                  json::As<AudioDeviceOutputType>);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<AudioDeviceOutputType>);

}  // namespace razuvod::app
