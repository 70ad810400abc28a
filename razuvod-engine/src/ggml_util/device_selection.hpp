#pragma once

// Which GPUs a Whisper model or an LLM may run on, and in which order of preference.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ggml/device.hpp"
#include "ggml_util/ggml_device_info.hpp"

namespace razuvod::engine {

// The working record of the selection: one device of the list with its position there.
struct DeviceSnapshot {
    std::string description;
    std::optional<std::string> device_id;
    std::uint64_t position = 0;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    ggml::Backend backend = ggml::Backend::Cpu;

    static DeviceSnapshot from_ggml_device(std::uint64_t position, const ggml::GGMLDevice& device);
};

// One snapshot per device, its position being its place in `devices`.
std::vector<DeviceSnapshot> snapshots_of(std::span<const ggml::GGMLDevice> devices);

// The snapshots llama.cpp may use, as places in `snapshots`: the remote ("RPC…") discrete
// GPUs, then the other discrete GPUs (a repeated device identifier is skipped with a warning),
// then, only when there is neither, the integrated GPUs. CPUs and accelerators never.
std::vector<std::size_t> llama_select_device_indices(std::span<const DeviceSnapshot> snapshots);

// The selectable GPUs among `snapshots` in selection order: for Whisper every discrete and
// integrated GPU in list order, for llama.cpp as llama_select_device_indices() chooses.
std::vector<GGMLDeviceInfo> select_devices(std::span<const DeviceSnapshot> snapshots,
                                           bool for_whisper);

// select_devices() over the devices ggml reports now.
std::vector<GGMLDeviceInfo> list_available_backends(bool for_whisper);

// The rank of an entry in the order of preference; lower is preferred.
std::uint64_t preference_key(const GGMLDeviceInfo& info);

// The entries in order of preference (a stable sort by preference_key()); callers take the first
// as the default device.
std::vector<GGMLDeviceInfo> sort_by_preferred_device(std::vector<GGMLDeviceInfo> devices);

}  // namespace razuvod::engine
