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
// Accepts exactly the variant names, case-sensitive.
json::ReadResult<Backend> read_backend(const json::Tree& value);

// The front-end's type "Backend": a union of the variant names.
json::TypeDescription backend_type_definition(json::TypeCatalogue& catalogue);

}  // namespace razuvod::ggml
