/*
 * Turns the log socket's messages into bytes and back. Values are written one after another
 * without field names, so a decode has to read in exactly the order its encode wrote. A request is
 * a tag followed by its body, and a state's body starts with a second tag of its own. Decoding
 * returns the error of the first read that fails, so no half-filled message gets out.
 */
#include "llm/process/log/log_messages.hpp"

#include "llm/process/device_forms.hpp"

namespace razuvod::engine::llm::process {
namespace {

// Tags 0 to 3 are the lifecycle states, which makes resource usage tag 4. This must match the
// number of LLMState values: a fifth one left uncounted would have its tag 4 decoded as resource
// usage.
constexpr std::uint32_t LIFECYCLE_STATE_COUNT = 4;
constexpr std::uint32_t RESOURCE_USAGE_INDEX = LIFECYCLE_STATE_COUNT;
// The fixed bytes of one device entry, so a corrupt device count is refused early.
constexpr std::size_t MIN_DEVICE_SIZE = 8 + 1 + 1 + 1 + 8 + 8;

}  // namespace

void LLMProcessLogRecord::encode(bare::Writer& writer) const {
    writer.u32(pid);
    writer.string(level);
    writer.string(target);
    writer.string(message);
    writer.optional_string(file);
    // The flag is written even without a line, because the decoder reads it to learn whether a
    // number follows.
    writer.present(line.has_value());
    if (line) {
        writer.u32(*line);
    }
    writer.optional_string(module_path);
    writer.uint(fields.size());
    for (const auto& [name, value] : fields) {
        writer.string(name);
        writer.string(value);
    }
}

Result<LLMProcessLogRecord> LLMProcessLogRecord::decode(bare::Reader& reader) {
    LLMProcessLogRecord record;
    record.pid = RZ_TRY(reader.u32());
    record.level = RZ_TRY(reader.string());
    record.target = RZ_TRY(reader.string());
    record.message = RZ_TRY(reader.string());
    record.file = RZ_TRY(reader.optional_string());
    if (RZ_TRY(reader.present())) {
        record.line = RZ_TRY(reader.u32());
    }
    record.module_path = RZ_TRY(reader.optional_string());
    // A field is two strings, each with at least one length byte, so 2 is the least an entry can
    // take.
    const std::size_t count = RZ_TRY(reader.count(2));
    record.fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Separate statements fix the order of the two reads; as arguments of one call they could
        // run in either order and swap name and value.
        std::string name = RZ_TRY(reader.string());
        std::string value = RZ_TRY(reader.string());
        record.fields.emplace_back(std::move(name), std::move(value));
    }
    return record;
}

namespace log {

void GGMLDeviceResourceUsage::encode(bare::Writer& writer) const {
    writer.u64(ggml_device_index);
    writer.string(name);
    // Qualified because the member encode hides the free functions of that name here.
    process::encode(writer, backend);
    process::encode(writer, device_type);
    writer.u64(memory_total);
    writer.u64(memory_used);
}

Result<GGMLDeviceResourceUsage> GGMLDeviceResourceUsage::decode(bare::Reader& reader) {
    GGMLDeviceResourceUsage device;
    device.ggml_device_index = RZ_TRY(reader.u64());
    device.name = RZ_TRY(reader.string());
    device.backend = RZ_TRY(decode_backend(reader));
    device.device_type = RZ_TRY(decode_device_type(reader));
    device.memory_total = RZ_TRY(reader.u64());
    device.memory_used = RZ_TRY(reader.u64());
    return device;
}

void LLMProcessResourceUsage::encode(bare::Writer& writer) const {
    writer.u64(cpu_memory_used);
    writer.f32(cpu_usage);
    writer.uint(ggml_devices.size());
    for (const GGMLDeviceResourceUsage& device : ggml_devices) {
        device.encode(writer);
    }
}

Result<LLMProcessResourceUsage> LLMProcessResourceUsage::decode(bare::Reader& reader) {
    LLMProcessResourceUsage usage;
    usage.cpu_memory_used = RZ_TRY(reader.u64());
    usage.cpu_usage = RZ_TRY(reader.f32());
    const std::size_t count = RZ_TRY(reader.count(MIN_DEVICE_SIZE));
    usage.ggml_devices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        usage.ggml_devices.push_back(RZ_TRY(GGMLDeviceResourceUsage::decode(reader)));
    }
    return usage;
}

std::optional<LLMState> LLMProcessLogState::llm_state() const {
    if (const auto* state = std::get_if<LLMState>(&value)) {
        return *state;
    }
    return std::nullopt;
}

void LLMProcessLogState::encode(bare::Writer& writer) const {
    if (const auto* state = std::get_if<LLMState>(&value)) {
        // The enumerator's number is the tag and no body follows, so renumbering LLMState changes
        // the format.
        writer.uint(static_cast<std::uint64_t>(*state));
        return;
    }
    writer.uint(RESOURCE_USAGE_INDEX);
    std::get<LLMProcessResourceUsage>(value).encode(writer);
}

Result<LLMProcessLogState> LLMProcessLogState::decode(bare::Reader& reader) {
    const std::uint32_t index = RZ_TRY(reader.variant(RESOURCE_USAGE_INDEX + 1));
    if (index == RESOURCE_USAGE_INDEX) {
        return LLMProcessLogState{RZ_TRY(LLMProcessResourceUsage::decode(reader))};
    }
    // Resource usage has returned above, so the index left is a lifecycle state's number.
    return LLMProcessLogState{static_cast<LLMState>(index)};
}

}  // namespace log

void LLMProcessLogRequest::encode(bare::Writer& writer) const {
    // The tag is the position in the variant, 0 for a record and 1 for a state; reordering the
    // alternatives would break the fixed test in decode.
    writer.uint(value.index());
    std::visit([&writer](const auto& item) { item.encode(writer); }, value);
}

Result<LLMProcessLogRequest> LLMProcessLogRequest::decode(bare::Reader& reader) {
    if (RZ_TRY(reader.variant(2)) == 0) {
        return LLMProcessLogRequest{RZ_TRY(LLMProcessLogRecord::decode(reader))};
    }
    return LLMProcessLogRequest{RZ_TRY(log::LLMProcessLogState::decode(reader))};
}

}  // namespace razuvod::engine::llm::process
