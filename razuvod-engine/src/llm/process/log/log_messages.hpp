#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error_stack/result.hpp"
#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"
#include "llm/llm_state.hpp"
#include "llm/process/bare.hpp"

// The messages of the log socket: the worker's log records and its states.
namespace razuvod::engine::llm::process {

// One log event of the worker.
struct LLMProcessLogRecord {
    std::uint32_t pid = 0;
    std::string level;  // "TRACE", "DEBUG", "INFO", "WARN" or "ERROR"
    std::string target;
    std::string message;
    std::optional<std::string> file;
    std::optional<std::uint32_t> line;
    std::optional<std::string> module_path;
    std::vector<std::pair<std::string, std::string>> fields;

    void encode(bare::Writer& writer) const;
    static Result<LLMProcessLogRecord> decode(bare::Reader& reader);
    friend bool operator==(const LLMProcessLogRecord&, const LLMProcessLogRecord&) = default;
};

namespace log {

// The memory of one tensor-library device.
struct GGMLDeviceResourceUsage {
    std::uint64_t ggml_device_index = 0;
    std::string name;
    ggml::Backend backend = ggml::Backend::Cpu;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    std::uint64_t memory_total = 0;
    std::uint64_t memory_used = 0;

    void encode(bare::Writer& writer) const;
    static Result<GGMLDeviceResourceUsage> decode(bare::Reader& reader);
    friend bool operator==(const GGMLDeviceResourceUsage&,
                           const GGMLDeviceResourceUsage&) = default;
};

// The worker process's memory and CPU use and its devices' memory.
struct LLMProcessResourceUsage {
    std::uint64_t cpu_memory_used = 0;  // bytes
    float cpu_usage = 0;                // percent of one core
    std::vector<GGMLDeviceResourceUsage> ggml_devices;

    void encode(bare::Writer& writer) const;
    static Result<LLMProcessResourceUsage> decode(bare::Reader& reader);
    friend bool operator==(const LLMProcessResourceUsage&,
                           const LLMProcessResourceUsage&) = default;
};

// NotStarted, Loading, Ready, Running (the model's lifecycle), or ResourceUsage.
struct LLMProcessLogState {
    std::variant<LLMState, LLMProcessResourceUsage> value;

    // The lifecycle state, when this is one.
    std::optional<LLMState> llm_state() const;

    void encode(bare::Writer& writer) const;
    static Result<LLMProcessLogState> decode(bare::Reader& reader);
    friend bool operator==(const LLMProcessLogState&, const LLMProcessLogState&) = default;
};

}  // namespace log

// One frame of the log socket: a record or a state.
struct LLMProcessLogRequest {
    std::variant<LLMProcessLogRecord, log::LLMProcessLogState> value;

    void encode(bare::Writer& writer) const;
    static Result<LLMProcessLogRequest> decode(bare::Reader& reader);
};

}  // namespace razuvod::engine::llm::process
