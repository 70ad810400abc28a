#pragma once

// A snapshot of the machine (operating system, kernel, processor, memory and ggml's compute
// devices) for logs, crash reports and the front-end, and the record in which the application
// reports a GPU's memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ggml/device.hpp"
#include "ggml_util/system_reader.hpp"
#include "json/json_form.hpp"

namespace razuvod::engine {

// Bytes as GiB: converted to a 32-bit float and divided by 1024 three times.
float bytes_to_gib(std::uint64_t bytes);

enum class GpuDeviceType : std::uint8_t { Integrated, Discrete, Cpu, Accelerator };

GpuDeviceType gpu_device_type_of(ggml::GGMLDeviceType type);

// "Integrated", "Discrete", "CPU", "Accelerator".
std::string_view to_string(GpuDeviceType type);

// One compute device as the system information shows it.
struct GpuDeviceProperties {
    // The device's description.
    std::string name;
    std::uint64_t total_memory = 0;
    std::uint64_t used_memory = 0;
    GpuDeviceType device_type = GpuDeviceType::Cpu;

    // Used memory is total less free, 0 when free exceeds total; both figures are 0 when ggml
    // reports no memory.
    static GpuDeviceProperties from_device(std::string name,
                                           const std::optional<ggml::DeviceMemory>& memory,
                                           ggml::GGMLDeviceType type);

    bool operator==(const GpuDeviceProperties&) const = default;
};

// "{name} ({type}) - Memory: {:.2} GiB, Used: {:.2} GiB"
std::string to_string(const GpuDeviceProperties& device);

struct SysInfo {
    std::string os;
    std::string os_version;
    // Brand of the first processor listed.
    std::string processor;
    std::string kernel_version;
    // Installed memory in GiB.
    float memory = 0.0f;
    // Memory in use in GiB.
    float memory_used = 0.0f;
    // One printed GpuDeviceProperties per ggml device, in ggml's order.
    std::vector<std::string> graphics;

    // The front-end's type "SysInfo".
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const SysInfo&) const = default;
};

// The system information from a reader's snapshot and the devices' properties.
SysInfo make_sys_info(const SystemSnapshot& system, std::span<const GpuDeviceProperties> devices);

// A new snapshot of this machine and of every ggml device, the CPU device included.
SysInfo get_sys_info();

// The printed form for logs: "System information: \nOS: … …\nProcessor: …\n…\nGraphics:\n    …"
// with the graphics entries joined by a line feed and four spaces.
std::string to_string(const SysInfo& info);

// JSON: {"os","osVersion","processor","kernelVersion","memory","memoryUsed","graphics"}.
void write_json(json::Writer& writer, const SysInfo& info);
// Reads the object form or the array form (the fields in order).
json::ReadResult<SysInfo> read_json(const json::Tree& value, json::As<SysInfo>);

// A GPU's memory as the application reports it, in bytes.
struct GpuVram {
    std::uint64_t total = 0;
    std::uint64_t used = 0;

    // Total and total less free (0 when free exceeds total); both 0 for a device that could not
    // be resolved (no memory figures).
    static GpuVram from_memory(const std::optional<ggml::DeviceMemory>& memory);

    // The front-end's type "GpuVram".
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

    bool operator==(const GpuVram&) const = default;
};

// JSON: {"total","used"}.
void write_json(json::Writer& writer, const GpuVram& vram);

}  // namespace razuvod::engine
