/*
 * Converts GGMLDeviceType to and from text, JSON and ggml's device type numbers. Two constant
 * tables, indexed by the enumerator's number, drive every conversion. Writing looks the name up by
 * number, and reading finds the name's position and casts it back.
 */
#include "ggml/device_type.hpp"

#include <array>

#include "error_stack/result.hpp"
#include "ggml/unit_enum.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::ggml {

namespace {

// Entry i must name the enumerator numbered i: IntegratedGpu is 2, so its name is the third.
constexpr std::array<std::string_view, 4> DEVICE_TYPE_NAMES = {"Cpu", "DiscreteGpu",
                                                               "IntegratedGpu", "Accelerator"};

// Paired with the names by position.
constexpr std::array<std::string_view, 4> DEVICE_TYPE_DOCS = {
    "CPU",
    "ディスクリート GPU（専用グラフィックスカード）",
    "インテグレーテッド GPU（内蔵グラフィックス）",
    "その他アクセラレータ",
};

json::NamedType define_device_type(json::TypeCatalogue& /*catalogue*/) {
    return detail::unit_enum_type("GGMLDeviceType", "GGMLのデバイスの種類", DEVICE_TYPE_NAMES,
                                  DEVICE_TYPE_DOCS, json::SourceLocation::here());
}

}  // namespace

std::string_view device_type_name(GGMLDeviceType type) {
    return DEVICE_TYPE_NAMES[static_cast<std::size_t>(type)];
}

std::optional<GGMLDeviceType> device_type_from_ggml(unsigned int ggml_type) {
    // Makes the cast below valid: 3 gives Accelerator, 4 gives nothing.
    if (ggml_type >= DEVICE_TYPE_NAMES.size()) {
        return std::nullopt;
    }
    return static_cast<GGMLDeviceType>(ggml_type);
}

void write_json(json::Writer& writer, GGMLDeviceType type) {
    writer.string(device_type_name(type));
}

void write_debug(std::string& out, GGMLDeviceType type) {
    out += device_type_name(type);
}

json::ReadResult<GGMLDeviceType> read_json(const json::Tree& value, json::As<GGMLDeviceType>) {
    // RZ_TRY passes a read error on to the caller.
    return static_cast<GGMLDeviceType>(RZ_TRY(detail::read_unit_variant(value, DEVICE_TYPE_NAMES)));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<GGMLDeviceType>) {
    return catalogue.named("ggml::GGMLDeviceType", &define_device_type);
}

}  // namespace razuvod::ggml
