#pragma once

// The JSON forms of a pipeline's device records, as the front-end sees them. The records
// themselves are declared with the device (`AudioDeviceType`) and the session database
// (`AudioDeviceInfo`).

#include <string>

#include "json/json_form.hpp"
#include "record/audio_stream_device.hpp"
#include "transcript_data/instance/audio_device_info.hpp"

namespace razuvod::engine {

// The variant name: "Speaker", "Microphone" or "File".
void write_json(json::Writer& writer, AudioDeviceType type);
void write_debug(std::string& out, AudioDeviceType type);
// The entry "razuvod_engine::transcribe::pipeline::AudioDeviceType": three unit variants.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AudioDeviceType>);

// {"name","isDefault","deviceType"}
void write_json(json::Writer& writer, const AudioDeviceInfo& info);
// AudioDeviceInfo { name: "…", is_default: true, device_type: Microphone }
void write_debug(std::string& out, const AudioDeviceInfo& info);
// The entry "razuvod_engine::transcribe::pipeline::AudioDeviceInfo", keys in camel case.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AudioDeviceInfo>);

}  // namespace razuvod::engine
