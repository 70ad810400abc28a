/*
 * Turns machine and device figures into a printable and JSON-ready system record, and a GPU's
 * memory figures into a second record. For the first, a fresh snapshot and ggml's device list are
 * combined: each device is reduced to its properties, printed as one line and stored beside the
 * sizes in GiB. The second keeps plain bytes. One constant form per record drives both its JSON
 * output and its type definition, and for the system record its reading too, so that these cannot
 * drift apart.
 */
#include "ggml_util/system_info.hpp"

#include <fmt/format.h>

#include "json/record_form.hpp"

namespace razuvod::engine {

namespace {

constexpr std::string_view MODULE_PATH = "razuvod_engine::util::system_info";

// The figures are unsigned, so without the test a free value above the total would wrap to a huge
// number. A total of 8 with 6 free gives 2, with 9 free it gives 0.
std::uint64_t used_bytes(const ggml::DeviceMemory& memory) {
    return memory.free > memory.total ? 0 : memory.total - memory.free;
}

// The order of the fields matters beyond the output: the array form is read by position, so moving
// a field changes what such input means. JSON has "osVersion" where the key here is "os_version".
constexpr auto SYS_INFO_FORM = json::record_form<SysInfo>(
    {.name = "SysInfo",
     .module_path = MODULE_PATH,
     .docs = " システム情報を保持する構造体です。"
             "OS、プロセッサ、メモリ、グラフィックス情報を含みます。"},
    json::field("os", &SysInfo::os, " OS 名"),
    json::field("os_version", &SysInfo::os_version, " OS バージョン"),
    json::field("processor", &SysInfo::processor, " プロセッサ名"),
    json::field("kernel_version", &SysInfo::kernel_version, " カーネルバージョン"),
    json::field("memory", &SysInfo::memory, " 搭載メモリ容量（GiB 単位）"),
    json::field("memory_used", &SysInfo::memory_used, " 使用中メモリ容量（GiB 単位）"),
    json::field("graphics", &SysInfo::graphics, " グラフィックスデバイス情報の文字列リスト"));

// Turns key renaming off, so the keys appear exactly as written here.
constexpr auto GPU_VRAM_FORM = json::record_form<GpuVram>(
    {.name = "GpuVram",
     .module_path = MODULE_PATH,
     .docs = " GPUのVRAM情報",
     .field_keys = json::RenameRule::None},
    json::field("total", &GpuVram::total,
                " 合計VRAMサイズ（バイト単位）\n\n"
                " この量は物理的に搭載されたtotalとは異なる場合があります。"),
    json::field("used", &GpuVram::used, " 使用中のVRAMサイズ（バイト単位）"));

}  // namespace

float bytes_to_gib(std::uint64_t bytes) {
    // Converting first keeps the fraction: 1610612736 bytes give 1.5. A 32-bit float has 24
    // significant bits, so large byte counts may be rounded.
    return static_cast<float>(bytes) / 1024.0f / 1024.0f / 1024.0f;
}

GpuDeviceType gpu_device_type_of(ggml::GGMLDeviceType type) {
    switch (type) {
        case ggml::GGMLDeviceType::IntegratedGpu:
            return GpuDeviceType::Integrated;
        case ggml::GGMLDeviceType::DiscreteGpu:
            return GpuDeviceType::Discrete;
        case ggml::GGMLDeviceType::Cpu:
            return GpuDeviceType::Cpu;
        case ggml::GGMLDeviceType::Accelerator:
            return GpuDeviceType::Accelerator;
    }
    // Reached only by a value outside the enumeration. Having no default label above lets a
    // compiler point out an enumerator that is not handled.
    return GpuDeviceType::Cpu;
}

std::string_view to_string(GpuDeviceType type) {
    switch (type) {
        case GpuDeviceType::Integrated:
            return "Integrated";
        case GpuDeviceType::Discrete:
            return "Discrete";
        case GpuDeviceType::Cpu:
            return "CPU";
        case GpuDeviceType::Accelerator:
            return "Accelerator";
    }
    return "";
}

GpuDeviceProperties GpuDeviceProperties::from_device(
    std::string name, const std::optional<ggml::DeviceMemory>& memory, ggml::GGMLDeviceType type) {
    return GpuDeviceProperties{.name = std::move(name),
                               .total_memory = memory ? memory->total : 0,
                               .used_memory = memory ? used_bytes(*memory) : 0,
                               .device_type = gpu_device_type_of(type)};
}

std::string to_string(const GpuDeviceProperties& device) {
    // A discrete device named X with 8 GiB, 2 GiB of it in use, prints as "X (Discrete) - Memory:
    // 8.00 GiB, Used: 2.00 GiB".
    return fmt::format("{} ({}) - Memory: {:.2f} GiB, Used: {:.2f} GiB", device.name,
                       to_string(device.device_type), bytes_to_gib(device.total_memory),
                       bytes_to_gib(device.used_memory));
}

// Depends on its arguments alone and queries nothing, so it also works with made-up figures. An
// empty span leaves the graphics list empty.
SysInfo make_sys_info(const SystemSnapshot& system, std::span<const GpuDeviceProperties> devices) {
    SysInfo info{.os = system.os,
                 .os_version = system.os_version,
                 .processor = system.processor,
                 .kernel_version = system.kernel_version,
                 .memory = bytes_to_gib(system.total_memory),
                 .memory_used = bytes_to_gib(system.used_memory),
                 .graphics = {}};
    for (const GpuDeviceProperties& device : devices) {
        info.graphics.push_back(to_string(device));
    }
    return info;
}

SysInfo get_sys_info() {
    const SystemSnapshot system = read_system_snapshot();
    std::vector<GpuDeviceProperties> devices;
    for (const ggml::GGMLDevice& device : ggml::list_devices()) {
        // A device without memory figures is still listed, with zeros, rather than dropped.
        devices.push_back(GpuDeviceProperties::from_device(device.description, device.memory(),
                                                           device.device_type));
    }
    return make_sys_info(system, devices);
}

// Without graphics entries the join yields nothing, and the text ends with the four spaces after
// "Graphics:".
std::string to_string(const SysInfo& info) {
    return fmt::format(
        "System information: \nOS: {} {}\nProcessor: {}\nKernel version: {}\nMemory: {:.2f} "
        "GiB\nMemory Used: {:.2f} GiB\nGraphics:\n    {}",
        info.os, info.os_version, info.processor, info.kernel_version, info.memory,
        info.memory_used, fmt::join(info.graphics, "\n    "));
}

void write_json(json::Writer& writer, const SysInfo& info) {
    json::write_record<SYS_INFO_FORM>(writer, info);
}

// The unnamed second parameter only selects this overload by type, since overloads cannot differ
// in their return type alone.
json::ReadResult<SysInfo> read_json(const json::Tree& value, json::As<SysInfo>) {
    return json::read_record<SYS_INFO_FORM>(value);
}

json::TypeDescription SysInfo::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SYS_INFO_FORM>(catalogue);
}

GpuVram GpuVram::from_memory(const std::optional<ggml::DeviceMemory>& memory) {
    // The result equals that of a device reporting zeros, so the record alone does not tell the
    // two apart.
    if (!memory) {
        return GpuVram{};
    }
    return GpuVram{.total = memory->total, .used = used_bytes(*memory)};
}

json::TypeDescription GpuVram::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<GPU_VRAM_FORM>(catalogue);
}

void write_json(json::Writer& writer, const GpuVram& vram) {
    json::write_record<GPU_VRAM_FORM>(writer, vram);
}

}  // namespace razuvod::engine
