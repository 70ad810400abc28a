#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::ggml {

// The ggml back-end family that drives a device. The numbers are part of stored and sent
// forms; do not reorder.
enum class Backend : std::uint8_t { Cpu = 0, Vulkan = 1, Metal = 2, Sycl = 3, Blas = 4 };

// "Cpu", "Vulkan", "Metal", "Sycl", "Blas": the printed, debug and JSON name.
std::string_view backend_name(Backend backend);

// The back end of a ggml backend registry, by its name compared in lower case: "cpu",
// "vulkan", "metal" or "mtl", "sycl", "blas". Nothing for any other name.
std::optional<Backend> backend_from_registry_name(std::string_view registry_name);

// JSON: the bare variant name.
void write_json(json::Writer& writer, Backend backend);
// Accepts exactly the variant names, case-sensitive, as a string or as an object with the name
// as its one member and null as its value ({"Cpu": null}).
json::ReadResult<Backend> read_json(const json::Tree& value, json::As<Backend>);
// The debug form: the name.
void write_debug(std::string& out, Backend backend);

// The front-end's type "Backend": a union of the variant names.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<Backend>);

}  // namespace razuvod::ggml
