#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"

// ggml's device handle (ggml_backend_dev_t), declared here so this header needs no ggml header.
struct ggml_backend_device;

namespace razuvod::ggml {

// A device's memory as ggml reports it now, in bytes.
struct DeviceMemory {
    std::uint64_t total = 0;
    std::uint64_t free = 0;

    bool operator==(const DeviceMemory&) const = default;
};

// One compute device that ggml has registered. Memory figures are not kept: memory() reads
// them live.
struct GGMLDevice {
    std::string name;
    std::string description;
    std::optional<std::string> device_id;
    // The device's position in ggml's global device list.
    std::size_t index = 0;
    GGMLDeviceType device_type = GGMLDeviceType::Cpu;
    Backend backend = Backend::Cpu;

    // Total and free bytes of ggml's device `index`; nothing when ggml no longer has a device
    // there.
    std::optional<DeviceMemory> memory() const;

    bool operator==(const GGMLDevice&) const = default;
};

// What ggml reports for one device, before it is checked. Null pointers are values ggml did not
// give; `registry_name` is null also when the device has no registry.
struct RawDeviceProperties {
    const char* name = nullptr;
    const char* description = nullptr;
    const char* device_id = nullptr;
    unsigned int type = 0;
    const char* registry_name = nullptr;
};

// The device ggml reported as `properties` at `index`, or nothing when it cannot be described:
// no name or description, no registry name, an unknown back end (logged as a warning) or a
// device type outside the four kinds. Texts are decoded as UTF-8 with ill-formed bytes
// replaced.
std::optional<GGMLDevice> describe_device(std::size_t index, const RawDeviceProperties& properties);

// ggml's device number `index`, described; nothing when there is no such device or it cannot be
// described.
std::optional<GGMLDevice> get_device(std::size_t index);

// Every device ggml has registered that can be described, in ggml's order. Positions in the list
// can differ from the devices' own indices.
std::vector<GGMLDevice> list_devices();

// ggml's handle of the device, to pass to ggml; null when ggml has no device at its index.
ggml_backend_device* get_ggml_device(const GGMLDevice& device);

}  // namespace razuvod::ggml
