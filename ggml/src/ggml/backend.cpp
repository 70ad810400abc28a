/*
 * Translates Backend values to and from text for JSON, debug output and ggml's registry names.
 * Writing and reading JSON share one name table whose positions are the enum's numbers, so a value
 * survives a round trip. Registry names go through a separate, looser match, because ggml's
 * spelling can differ from the names used here.
 */
#include "ggml/backend.hpp"

#include <array>
#include <cctype>
#include <string>

#include "error_stack/result.hpp"
#include "ggml/unit_enum.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::ggml {

namespace {

// Position equals the enum's number: Metal = 2 picks the third entry. A new enumerator needs its
// entry at the same position here and in BACKEND_DOCS.
constexpr std::array<std::string_view, 5> BACKEND_NAMES = {"Cpu", "Vulkan", "Metal", "Sycl",
                                                           "Blas"};

constexpr std::array<std::string_view, 5> BACKEND_DOCS = {
    "CPU バックエンド",        "Vulkan GPU バックエンド", "Apple Metal バックエンド",
    "Intel SYCL バックエンド", "BLAS バックエンド",
};

json::NamedType define_backend(json::TypeCatalogue& /*catalogue*/) {
    return detail::unit_enum_type("Backend", "GGMLのバックエンドの種類", BACKEND_NAMES,
                                  BACKEND_DOCS, json::SourceLocation::here());
}

}  // namespace

std::string_view backend_name(Backend backend) {
    // The index is not checked, so the value must be one of the declared enumerators.
    return BACKEND_NAMES[static_cast<std::size_t>(backend)];
}

std::optional<Backend> backend_from_registry_name(std::string_view registry_name) {
    std::string lower(registry_name);
    for (char& c : lower) {
        // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
        // char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "cpu") {
        return Backend::Cpu;
    }
    if (lower == "mtl" || lower == "metal") {
        return Backend::Metal;
    }
    if (lower == "vulkan") {
        return Backend::Vulkan;
    }
    if (lower == "sycl") {
        return Backend::Sycl;
    }
    if (lower == "blas") {
        return Backend::Blas;
    }
    return std::nullopt;
}

void write_json(json::Writer& writer, Backend backend) {
    writer.string(backend_name(backend));
}

void write_debug(std::string& out, Backend backend) {
    out += backend_name(backend);
}

json::ReadResult<Backend> read_json(const json::Tree& value, json::As<Backend>) {
    return static_cast<Backend>(RZ_TRY(detail::read_unit_variant_or_map(value, BACKEND_NAMES)));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<Backend>) {
    return catalogue.named("ggml::Backend", &define_backend);
}

}  // namespace razuvod::ggml
