#pragma once

#include <string>

#include "json/json_form.hpp"
#include "record/audio_stream_device.hpp"

namespace razuvod::app::setup {

// One entry of a device list as the front-end sees it.
struct AudioDevice {
    std::string name;
    bool is_default = false;
    engine::AudioDeviceType device_type = engine::AudioDeviceType::Microphone;

    static AudioDevice from_device(const engine::AudioDevice& device);
    // "razuvod_lib::setup::AudioDevice", with camel-case keys.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const AudioDevice&) const = default;
};

// {"name","isDefault","deviceType"}
void write_json(json::Writer& writer, const AudioDevice& device);

}  // namespace razuvod::app::setup
