#include "ggml_util/ggml_device_info.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "error_stack/error_object.hpp"
#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {

namespace {

constexpr std::array<std::string_view, 6> KEYS = {
    "name", "backend", "device_type", "same_name_index", "device_index", "ggml_device_index",
};

bool same_device_name(const ggml::GGMLDevice& device, const GGMLDeviceInfo& info) {
    return device.description == info.name && device.backend == info.backend;
}

// The name as a quoted, escaped text literal.
std::string debug_quoted(std::string_view text) {
    std::string out;
    write_quoted(out, text);
    return out;
}

}  // namespace

std::optional<ggml::GGMLDevice> resolve_device(const GGMLDeviceInfo& info,
                                               std::span<const ggml::GGMLDevice> devices) {
    if (info.ggml_device_index >= devices.size()) {
        return std::nullopt;
    }
    const ggml::GGMLDevice& at_index = devices[info.ggml_device_index];
    if (same_device_name(at_index, info)) {
        return at_index;
    }
    std::uint64_t same_name_seen = 0;
    for (const ggml::GGMLDevice& device : devices) {
        if (!same_device_name(device, info)) {
            continue;
        }
        if (same_name_seen == info.same_name_index) {
            return device;
        }
        ++same_name_seen;
    }
    return std::nullopt;
}

std::optional<ggml::GGMLDevice> GGMLDeviceInfo::get_ggml_device() const {
    return resolve_device(*this, ggml::list_devices());
}

std::string to_debug_string(const GGMLDeviceInfo& info) {
    return fmt::format(
        "GGMLDeviceInfo {{ name: {}, backend: {}, device_type: {}, same_name_index: {}, "
        "device_index: {}, ggml_device_index: {} }}",
        debug_quoted(info.name), ggml::backend_name(info.backend),
        ggml::device_type_name(info.device_type), info.same_name_index, info.device_index,
        info.ggml_device_index);
}

void write_json(json::Writer& writer, const GGMLDeviceInfo& info) {
    writer.begin_object().key(KEYS[0]).string(info.name).key(KEYS[1]);
    ggml::write_json(writer, info.backend);
    writer.key(KEYS[2]);
    ggml::write_json(writer, info.device_type);
    writer.key(KEYS[3])
        .number(info.same_name_index)
        .key(KEYS[4])
        .number(info.device_index)
        .key(KEYS[5])
        .number(info.ggml_device_index)
        .end_object();
}

json::ReadResult<GGMLDeviceInfo> read_ggml_device_info(const json::Tree& value) {
    const json::RecordFields fields = RZ_TRY(
        json::record_fields(value, "struct GGMLDeviceInfo", KEYS, json::ArrayForm::Accepted));
    GGMLDeviceInfo info;
    std::optional<json::ReadError> error;
    json::read_field(fields, 0, json::read_string, info.name, error);
    json::read_field(fields, 1, ggml::read_backend, info.backend, error);
    json::read_field(fields, 2, ggml::read_device_type, info.device_type, error);
    json::read_field(fields, 3, json::read_u64, info.same_name_index, error);
    json::read_field(fields, 4, json::read_u64, info.device_index, error);
    json::read_field(fields, 5, json::read_u64, info.ggml_device_index, error);
    if (error) {
        return std::unexpected(std::move(*error));
    }
    RZ_TRY(fields.finish());
    return info;
}

}  // namespace razuvod::engine
