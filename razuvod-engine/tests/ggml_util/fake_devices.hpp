#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ggml/device.hpp"

namespace razuvod::engine::testing {

struct FakeDevice {
    std::string description;
    ggml::GGMLDeviceType type;
    ggml::Backend backend;
    std::optional<std::string> device_id = std::nullopt;
};

// Short names of the device types the fake machines are made of.
inline constexpr auto CPU = ggml::GGMLDeviceType::Cpu;
inline constexpr auto DISCRETE = ggml::GGMLDeviceType::DiscreteGpu;
inline constexpr auto INTEGRATED = ggml::GGMLDeviceType::IntegratedGpu;
inline constexpr auto ACCELERATOR = ggml::GGMLDeviceType::Accelerator;

// A device list as ggml::list_devices() would return it: each device's index is its position.
inline std::vector<ggml::GGMLDevice> device_list(const std::vector<FakeDevice>& fakes) {
    std::vector<ggml::GGMLDevice> devices;
    for (const FakeDevice& fake : fakes) {
        devices.push_back(ggml::GGMLDevice{.name = "Device" + std::to_string(devices.size()),
                                           .description = fake.description,
                                           .device_id = fake.device_id,
                                           .index = devices.size(),
                                           .device_type = fake.type,
                                           .backend = fake.backend});
    }
    return devices;
}

}  // namespace razuvod::engine::testing
