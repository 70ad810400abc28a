#pragma once

#include <cstddef>
#include <string>

#include "ggml/backend.hpp"
#include "json/json_form.hpp"

namespace razuvod::ggml {

// One ggml device chosen for the language-model or the speech-recognition runtime: its name,
// its back end, and which of the devices sharing that name and back end it is. The three
// together identify the device.
struct GGMLDeviceSettings {
    std::string name;
    Backend backend = Backend::Cpu;
    std::size_t same_name_index = 0;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const GGMLDeviceSettings&) const = default;
};

// {"name": …, "backend": "Vulkan", "same_name_index": 0}
void write_json(json::Writer& writer, const GGMLDeviceSettings& settings);
// That object (members read in ascending order of their keys, unknown ones ignored) or an
// array of the three values in declaration order.
json::ReadResult<GGMLDeviceSettings> read_json(const json::Tree& value,
                                               json::As<GGMLDeviceSettings>);
// GGMLDeviceSettings { name: "…", backend: Vulkan, same_name_index: 0 }
void write_debug(std::string& out, const GGMLDeviceSettings& settings);

}  // namespace razuvod::ggml
