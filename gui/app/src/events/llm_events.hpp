#pragma once

// The payloads of the local LLMs' events: loop state, answer stream, worker process state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "error/command_error.hpp"
#include "events/event_name.hpp"
#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"
#include "json/json_form.hpp"
#include "llm/llm_state.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::events {

// The state of an LLM loop changed.
struct LLMStateEvent {
    RZ_UI_EVENT_NAMES(LLMStateEvent);

    models::AIModelType model;
    engine::llm::LLMState state;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"model","state":{"type":…}}
void write_json(json::Writer& writer, const LLMStateEvent& event);

// The next piece of answer text of a stream, exactly as the LLM produced it.
struct LLMStreamEvent {
    RZ_UI_EVENT_NAMES(LLMStreamEvent);

    std::string stream_key;
    std::string choice;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"streamKey","choice"}
void write_json(json::Writer& writer, const LLMStreamEvent& event);

// A stream ended.
struct LLMStreamEndEvent {
    RZ_UI_EVENT_NAMES(LLMStreamEndEvent);

    std::string stream_key;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"streamKey"}
void write_json(json::Writer& writer, const LLMStreamEndEvent& event);

// A stream failed.
struct LLMStreamErrorEvent {
    RZ_UI_EVENT_NAMES(LLMStreamErrorEvent);

    std::string stream_key;
    CommandError error;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"streamKey","error"}
void write_json(json::Writer& writer, const LLMStreamErrorEvent& event);

// The memory of one compute device of the tensor library.
struct GGMLDeviceResourceUsage {
    std::size_t ggml_device_index = 0;
    std::string name{};
    ggml::Backend backend = ggml::Backend::Cpu;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    std::uint64_t memory_total = 0;  // bytes
    std::uint64_t memory_used = 0;   // bytes

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const GGMLDeviceResourceUsage& usage);

// The worker process's memory and CPU use and its devices' memory.
struct LLMProcessResourceUsage {
    std::uint64_t cpu_memory_used = 0;  // bytes
    float cpu_usage = 0.0f;             // percent of one core
    std::vector<GGMLDeviceResourceUsage> ggml_devices{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// The worker's reported state, tagged by "type": {"type":"Ready"}, or for ResourceUsage one
// flat object {"type":"ResourceUsage","cpuMemoryUsed",…,"cpuUsage",…,"ggmlDevices":[…]}.
struct LLMProcessLogState {
    std::variant<engine::llm::LLMState, LLMProcessResourceUsage> value;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const LLMProcessLogState& state);

// The worker process of an LLM reported its state.
struct LLMProcessLogStateEvent {
    RZ_UI_EVENT_NAMES(LLMProcessLogStateEvent);

    models::AIModelType model;
    LLMProcessLogState state;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"model","state"}
void write_json(json::Writer& writer, const LLMProcessLogStateEvent& event);

}  // namespace razuvod::app::events
