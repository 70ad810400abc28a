#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ggml/backend.hpp"
#include "ggml/device.hpp"
#include "ggml/device_type.hpp"
#include "json/json_form.hpp"

namespace razuvod::engine {

// The stored description of one selectable GPU device: kept in the settings and sent to the LLM
// worker, and found again among the devices of the running process by get_ggml_device().
struct GGMLDeviceInfo {
    // The device's description as ggml reports it (for example the GPU's marketing name).
    std::string name;
    ggml::Backend backend = ggml::Backend::Cpu;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    // How many devices before it in the same list have the same name and backend.
    std::uint64_t same_name_index = 0;
    // Its position in the list it was returned in.
    std::uint64_t device_index = 0;
    // Its position in ggml::list_devices() at the time of listing.
    std::uint64_t ggml_device_index = 0;

    // The live device this entry denotes, from a fresh device list; see resolve_device().
    std::optional<ggml::GGMLDevice> get_ggml_device() const;

    bool operator==(const GGMLDeviceInfo&) const = default;
};

// The device of `devices` that `info` denotes: the one at `ggml_device_index` when it still has
// the entry's description and backend; otherwise the `same_name_index`-th of the devices with
// that description and backend. Nothing when `ggml_device_index` is past the list or no device
// matches. `device_type` and `device_index` are not consulted.
std::optional<ggml::GGMLDevice> resolve_device(const GGMLDeviceInfo& info,
                                               std::span<const ggml::GGMLDevice> devices);

// GGMLDeviceInfo { name: "…", backend: Metal, device_type: IntegratedGpu, same_name_index: 0,
// device_index: 0, ggml_device_index: 1 }
void write_debug(std::string& out, const GGMLDeviceInfo& info);

// JSON: {"name","backend","device_type","same_name_index","device_index","ggml_device_index"}
// in this order, the enums by variant name.
void write_json(json::Writer& writer, const GGMLDeviceInfo& info);
// Reads the object form or the array form (the fields in order).
json::ReadResult<GGMLDeviceInfo> read_json(const json::Tree& value, json::As<GGMLDeviceInfo>);

}  // namespace razuvod::engine
