#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"
#include "json/types/fwd.hpp"

namespace razuvod::json {
class Writer;
}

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
json::ReadResult<GGMLDeviceType> read_device_type(const json::Tree& value);

// The front-end's type "GGMLDeviceType": a union of the variant names.
json::TypeDescription device_type_type_definition(json::TypeCatalogue& catalogue);

}  // namespace razuvod::ggml
