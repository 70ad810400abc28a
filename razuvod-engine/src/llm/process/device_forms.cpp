/*
 * Translates compute-device descriptions to and from their wire form. Each encode has a decode
 * counterpart that must read the same values in the same order, because no field names or tags are
 * written. The device form is built from the two enum forms, so a change to either enum form
 * changes it too.
 */
#include "llm/process/device_forms.hpp"

namespace razuvod::engine::llm::process {
namespace {

// encode writes an enumerator's numeric value unchecked, while decoding passes these counts to
// reader.variant, so renumbering or adding enumerators affects both directions.
constexpr std::uint32_t BACKEND_COUNT = 5;
constexpr std::uint32_t DEVICE_TYPE_COUNT = 4;

}  // namespace

void encode(bare::Writer& writer, ggml::Backend backend) {
    writer.uint(static_cast<std::uint64_t>(backend));
}

void encode(bare::Writer& writer, ggml::GGMLDeviceType device_type) {
    writer.uint(static_cast<std::uint64_t>(device_type));
}

Result<ggml::Backend> decode_backend(bare::Reader& reader) {
    return static_cast<ggml::Backend>(RZ_TRY(reader.variant(BACKEND_COUNT)));
}

Result<ggml::GGMLDeviceType> decode_device_type(bare::Reader& reader) {
    return static_cast<ggml::GGMLDeviceType>(RZ_TRY(reader.variant(DEVICE_TYPE_COUNT)));
}

void encode(bare::Writer& writer, const GGMLDeviceInfo& device) {
    writer.string(device.name);
    encode(writer, device.backend);
    encode(writer, device.device_type);
    writer.u64(device.same_name_index);
    writer.u64(device.device_index);
    writer.u64(device.ggml_device_index);
}

Result<GGMLDeviceInfo> decode_device_info(bare::Reader& reader) {
    GGMLDeviceInfo device;
    device.name = RZ_TRY(reader.string());
    device.backend = RZ_TRY(decode_backend(reader));
    device.device_type = RZ_TRY(decode_device_type(reader));
    device.same_name_index = RZ_TRY(reader.u64());
    device.device_index = RZ_TRY(reader.u64());
    device.ggml_device_index = RZ_TRY(reader.u64());
    return device;
}

}  // namespace razuvod::engine::llm::process
