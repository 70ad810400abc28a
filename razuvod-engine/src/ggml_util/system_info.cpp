#include "ggml_util/system_info.hpp"

#include <array>

#include <fmt/format.h>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {

namespace {

constexpr std::string_view MODULE_PATH = "razuvod_engine::util::system_info";

constexpr std::array<std::string_view, 7> SYS_INFO_KEYS = {
    "os", "osVersion", "processor", "kernelVersion", "memory", "memoryUsed", "graphics",
};

std::uint64_t used_bytes(const ggml::DeviceMemory& memory) {
    return memory.free > memory.total ? 0 : memory.total - memory.free;
}

json::NamedType define_sys_info(json::TypeCatalogue& catalogue) {
    const json::TypeDescription text = json::string_type(catalogue);
    json::NamedType entry;
    entry.name = "SysInfo";
    entry.module_path = MODULE_PATH;
    entry.docs =
        " システム情報を保持する構造体です。OS、プロセッサ、メモリ、グラフィックス情報を含みます。";
    entry.location = json::SourceLocation::here();
    entry.body = json::Structure{
        .shape = json::Shape::Record,
        .fields =
            {
                json::Field{.name = "os", .docs = " OS 名", .type = text},
                json::Field{.name = "os_version", .docs = " OS バージョン", .type = text},
                json::Field{.name = "processor", .docs = " プロセッサ名", .type = text},
                json::Field{.name = "kernel_version", .docs = " カーネルバージョン", .type = text},
                json::Field{.name = "memory",
                            .docs = " 搭載メモリ容量（GiB 単位）",
                            .type = json::Primitive::F32},
                json::Field{.name = "memory_used",
                            .docs = " 使用中メモリ容量（GiB 単位）",
                            .type = json::Primitive::F32},
                json::Field{.name = "graphics",
                            .docs = " グラフィックスデバイス情報の文字列リスト",
                            .type = json::list_type(catalogue, text)},
            },
        .attributes = {.rename_all = json::RenameRule::CamelCase}};
    return entry;
}

json::NamedType define_gpu_vram(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "GpuVram";
    entry.module_path = MODULE_PATH;
    entry.docs = " GPUのVRAM情報";
    entry.location = json::SourceLocation::here();
    entry.body = json::Structure{
        .shape = json::Shape::Record,
        .fields = {
            json::Field{.name = "total",
                        .docs = " 合計VRAMサイズ（バイト単位）\n\n"
                                " この量は物理的に搭載されたtotalとは異なる場合があります。",
                        .type = json::Primitive::U64},
            json::Field{.name = "used",
                        .docs = " 使用中のVRAMサイズ（バイト単位）",
                        .type = json::Primitive::U64},
        }};
    return entry;
}

}  // namespace

float bytes_to_gib(std::uint64_t bytes) {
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
    return fmt::format("{} ({}) - Memory: {:.2f} GiB, Used: {:.2f} GiB", device.name,
                       to_string(device.device_type), bytes_to_gib(device.total_memory),
                       bytes_to_gib(device.used_memory));
}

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
        devices.push_back(GpuDeviceProperties::from_device(device.description, device.memory(),
                                                           device.device_type));
    }
    return make_sys_info(system, devices);
}

std::string to_string(const SysInfo& info) {
    return fmt::format(
        "System information: \nOS: {} {}\nProcessor: {}\nKernel version: {}\nMemory: {:.2f} "
        "GiB\nMemory Used: {:.2f} GiB\nGraphics:\n    {}",
        info.os, info.os_version, info.processor, info.kernel_version, info.memory,
        info.memory_used, fmt::join(info.graphics, "\n    "));
}

void write_json(json::Writer& writer, const SysInfo& info) {
    writer.begin_object()
        .key(SYS_INFO_KEYS[0])
        .string(info.os)
        .key(SYS_INFO_KEYS[1])
        .string(info.os_version)
        .key(SYS_INFO_KEYS[2])
        .string(info.processor)
        .key(SYS_INFO_KEYS[3])
        .string(info.kernel_version)
        .key(SYS_INFO_KEYS[4])
        .number(info.memory)
        .key(SYS_INFO_KEYS[5])
        .number(info.memory_used)
        .key(SYS_INFO_KEYS[6])
        .begin_array();
    for (const std::string& entry : info.graphics) {
        writer.string(entry);
    }
    writer.end_array().end_object();
}

json::ReadResult<SysInfo> read_sys_info(const json::Tree& value) {
    const json::RecordFields fields = RZ_TRY(
        json::record_fields(value, "struct SysInfo", SYS_INFO_KEYS, json::ArrayForm::Accepted));
    SysInfo info;
    std::optional<json::ReadError> error;
    json::read_field(fields, 0, json::read_string, info.os, error);
    json::read_field(fields, 1, json::read_string, info.os_version, error);
    json::read_field(fields, 2, json::read_string, info.processor, error);
    json::read_field(fields, 3, json::read_string, info.kernel_version, error);
    json::read_field(fields, 4, json::read_f32, info.memory, error);
    json::read_field(fields, 5, json::read_f32, info.memory_used, error);
    json::read_field(fields, 6, json::read_string_list, info.graphics, error);
    if (error) {
        return std::unexpected(std::move(*error));
    }
    RZ_TRY(fields.finish());
    return info;
}

json::TypeDescription SysInfo::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_engine::util::system_info::SysInfo", &define_sys_info);
}

GpuVram GpuVram::from_memory(const std::optional<ggml::DeviceMemory>& memory) {
    if (!memory) {
        return GpuVram{};
    }
    return GpuVram{.total = memory->total, .used = used_bytes(*memory)};
}

json::TypeDescription GpuVram::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named("razuvod_engine::util::system_info::GpuVram", &define_gpu_vram);
}

void write_json(json::Writer& writer, const GpuVram& vram) {
    writer.begin_object()
        .key("total")
        .number(vram.total)
        .key("used")
        .number(vram.used)
        .end_object();
}

}  // namespace razuvod::engine
