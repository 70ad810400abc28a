/*
 * Converts a device entry to text and JSON and back, and matches it with a live device. One record
 * form drives the debug text, the JSON writer and the JSON reader, so a change to it affects all
 * three. resolve_device() tries the stored position first and then searches by name and backend,
 * which copes with a list whose order has changed.
 */
#include "ggml_util/ggml_device_info.hpp"

#include "json/record_form.hpp"

namespace razuvod::engine {

namespace {

// Stored in the settings and sent to the worker; it has no front-end type definition.
constexpr auto GGML_DEVICE_INFO_FORM = json::record_form<GGMLDeviceInfo>(
    {.name = "GGMLDeviceInfo", .field_keys = json::RenameRule::None},
    json::field("name", &GGMLDeviceInfo::name), json::field("backend", &GGMLDeviceInfo::backend),
    json::field("device_type", &GGMLDeviceInfo::device_type),
    json::field("same_name_index", &GGMLDeviceInfo::same_name_index),
    json::field("device_index", &GGMLDeviceInfo::device_index),
    json::field("ggml_device_index", &GGMLDeviceInfo::ggml_device_index));

bool same_device_name(const ggml::GGMLDevice& device, const GGMLDeviceInfo& info) {
    return device.description == info.name && device.backend == info.backend;
}

}  // namespace

std::optional<ggml::GGMLDevice> resolve_device(const GGMLDeviceInfo& info,
                                               std::span<const ggml::GGMLDevice> devices) {
    // Guards the subscript below; an empty list also ends here, since any index is at least 0.
    if (info.ggml_device_index >= devices.size()) {
        return std::nullopt;
    }
    const ggml::GGMLDevice& at_index = devices[info.ggml_device_index];
    if (same_device_name(at_index, info)) {
        return at_index;
    }
    // Counts matches from 0: for same_name_index 1 the first match only raises the counter, and
    // the second is returned.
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

void write_debug(std::string& out, const GGMLDeviceInfo& info) {
    json::write_record_debug<GGML_DEVICE_INFO_FORM>(out, info);
}

void write_json(json::Writer& writer, const GGMLDeviceInfo& info) {
    json::write_record<GGML_DEVICE_INFO_FORM>(writer, info);
}

json::ReadResult<GGMLDeviceInfo> read_json(const json::Tree& value, json::As<GGMLDeviceInfo>) {
    return json::read_record<GGML_DEVICE_INFO_FORM>(value);
}

}  // namespace razuvod::engine
