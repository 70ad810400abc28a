#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::ggml {

// The kind of a ggml device, numbered as ggml's ggml_backend_dev_type (CPU, GPU, IGPU,
// ACCEL). The numbers are part of stored and sent forms; do not reorder.
enum class GGMLDeviceType : std::uint8_t {
    Cpu = 0,
    DiscreteGpu = 1,
    IntegratedGpu = 2,
    Accelerator = 3,
};

// "Cpu", "DiscreteGpu", "IntegratedGpu", "Accelerator": the printed, debug and JSON name.
std::string_view device_type_name(GGMLDeviceType type);

// The kind for ggml's device type number; nothing for a number outside the four kinds.
std::optional<GGMLDeviceType> device_type_from_ggml(unsigned int ggml_type);

// JSON: the bare variant name.
void write_json(json::Writer& writer, GGMLDeviceType type);
// Accepts exactly the variant names, case-sensitive.
json::ReadResult<GGMLDeviceType> read_json(const json::Tree& value, json::As<GGMLDeviceType>);
// The debug form: the name.
void write_debug(std::string& out, GGMLDeviceType type);

// The front-end's type "GGMLDeviceType": a union of the variant names.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<GGMLDeviceType>);

}  // namespace razuvod::ggml
