/*
 * Turns ggml's device list into GGMLDevice records that hold their own text. list_devices walks
 * the indexes, get_device collects ggml's raw properties for one, and describe_device decides
 * whether they make a usable record. A record keeps the index rather than ggml's handle, so
 * memory() and get_ggml_device look the device up again.
 */
#include "ggml/device.hpp"

#include <ggml-backend.h>

#include "log/log.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::ggml {

namespace {

constexpr std::string_view LOG_TARGET = "ggml";

// ggml asserts (and ends the process) on an index past its list, so every lookup checks first.
ggml_backend_dev_t device_at(std::size_t index) {
    return index < ggml_backend_dev_count() ? ggml_backend_dev_get(index) : nullptr;
}

}  // namespace

std::optional<GGMLDevice> describe_device(std::size_t index,
                                          const RawDeviceProperties& properties) {
    // These three are required, and the check must come before the registry name is read as a
    // string view, which may not be built from null. A null device_id is accepted and leaves that
    // field as it was.
    if (properties.name == nullptr || properties.description == nullptr ||
        properties.registry_name == nullptr) {
        return std::nullopt;
    }
    const std::optional<Backend> backend = backend_from_registry_name(properties.registry_name);
    if (!backend) {
        // The name is repaired to valid UTF-8 before it is logged, as ggml hands over plain bytes.
        RZ_WARN(LOG_TARGET, "Unknown backend name: {}",
                utf8::repaired(properties.registry_name, utf8::IllFormed::MaximalSubpart));
        return std::nullopt;
    }
    const std::optional<GGMLDeviceType> type = device_type_from_ggml(properties.type);
    if (!type) {
        return std::nullopt;
    }

    GGMLDevice device;
    device.name = utf8::repaired(properties.name, utf8::IllFormed::MaximalSubpart);
    device.description = utf8::repaired(properties.description, utf8::IllFormed::MaximalSubpart);
    if (properties.device_id != nullptr) {
        device.device_id = utf8::repaired(properties.device_id, utf8::IllFormed::MaximalSubpart);
    }
    // This is ggml's index, which later lookups depend on.
    device.index = index;
    device.device_type = *type;
    device.backend = *backend;
    return device;
}

std::optional<GGMLDevice> get_device(std::size_t index) {
    ggml_backend_dev_t device = device_at(index);
    if (device == nullptr) {
        return std::nullopt;
    }
    ggml_backend_dev_props props{};
    ggml_backend_dev_get_props(device, &props);

    RawDeviceProperties raw;
    raw.name = props.name;
    raw.description = props.description;
    raw.device_id = props.device_id;
    raw.type = static_cast<unsigned int>(props.type);
    if (ggml_backend_reg_t registry = ggml_backend_dev_backend_reg(device)) {
        raw.registry_name = ggml_backend_reg_name(registry);
    }
    return describe_device(index, raw);
}

std::vector<GGMLDevice> list_devices() {
    std::vector<GGMLDevice> devices;
    const std::size_t count = ggml_backend_dev_count();
    for (std::size_t index = 0; index < count; ++index) {
        // Devices that cannot be described are skipped, so a position in the result may differ
        // from the device's index: if device 1 of three is dropped, the second record has index 2.
        if (auto device = get_device(index)) {
            devices.push_back(std::move(*device));
        }
    }
    return devices;
}

// Asks ggml anew on each call, so the figures are not those from when the record was made.
std::optional<DeviceMemory> GGMLDevice::memory() const {
    ggml_backend_dev_t device = device_at(index);
    if (device == nullptr) {
        return std::nullopt;
    }
    std::size_t free = 0;
    std::size_t total = 0;
    ggml_backend_dev_memory(device, &free, &total);
    return DeviceMemory{.total = total, .free = free};
}

ggml_backend_device* get_ggml_device(const GGMLDevice& device) {
    // Null when the index is past ggml's current list.
    return device_at(device.index);
}

}  // namespace razuvod::ggml
