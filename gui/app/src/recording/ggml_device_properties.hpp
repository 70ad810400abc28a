#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::setup {

// One compute device of a back-end list, as the front-end identifies it.
struct GGMLDeviceProperties {
    std::string name;
    ggml::Backend backend = ggml::Backend::Cpu;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    // How many devices earlier in the tensor library's listing share the name and back-end.
    std::uint64_t same_name_index = 0;

    static GGMLDeviceProperties from_info(const engine::GGMLDeviceInfo& info);
    // "razuvod_lib::setup::GGMLDeviceProperties", with snake-case keys.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const GGMLDeviceProperties&) const = default;
};

// {"name","backend","device_type","same_name_index"}
void write_json(json::Writer& writer, const GGMLDeviceProperties& properties);

// The selectable devices in order of preference, as a back-end list answers them.
std::vector<GGMLDeviceProperties> backend_list(std::vector<engine::GGMLDeviceInfo> devices);

}  // namespace razuvod::app::setup
