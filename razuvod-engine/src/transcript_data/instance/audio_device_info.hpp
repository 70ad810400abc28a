#pragma once

#include <string>
#include <string_view>

#include "record/audio_stream_device.hpp"

namespace razuvod::engine {

// One input device of a recording, as a session stores it.
struct AudioDeviceInfo {
    std::string name{};
    bool is_default = false;
    AudioDeviceType device_type = AudioDeviceType::Speaker;

    bool operator==(const AudioDeviceInfo&) const = default;
};

// "Speaker", "Microphone" or "File".
std::string_view audio_device_type_name(AudioDeviceType type);

}  // namespace razuvod::engine
