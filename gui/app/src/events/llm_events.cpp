/*
 * Turns the LLM event payloads into JSON and describes their types to a catalogue. Each event has
 * one record form that drives both the writing and the description, so the two cannot drift apart.
 * The worker's process state is different: it is a variant, written by hand in its write_json and
 * described by hand in define_log_state, and those two must be kept in step.
 * LLMProcessLogStateEvent wraps that state, which holds either a lifecycle state or the resource
 * usage with its device list.
 */
#include "events/llm_events.hpp"

#include <source_location>

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app::events {
namespace {

// The forms are constexpr because write_record and record_type_definition take them as template
// arguments.
constexpr auto LLM_STATE_FORM = json::record_form<LLMStateEvent>(
    {.name = LLMStateEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " LLMの状態が変化したときに発行されるイベント"},
    json::field("model", &LLMStateEvent::model), json::field("state", &LLMStateEvent::state));

constexpr auto STREAM_FORM = json::record_form<LLMStreamEvent>(
    {.name = LLMStreamEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " LLMのストリームの新しいトークンが生成されたときに発行されるイベント"},
    json::field("stream_key", &LLMStreamEvent::stream_key),
    json::field("choice", &LLMStreamEvent::choice));

constexpr auto STREAM_END_FORM = json::record_form<LLMStreamEndEvent>(
    {.name = LLMStreamEndEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " LLMのストリームが終了したときに発行されるイベント"},
    json::field("stream_key", &LLMStreamEndEvent::stream_key));

constexpr auto STREAM_ERROR_FORM = json::record_form<LLMStreamErrorEvent>(
    {.name = LLMStreamErrorEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " LLMのストリームでエラーが発生したときに発行されるイベント"},
    json::field("stream_key", &LLMStreamErrorEvent::stream_key),
    json::field("error", &LLMStreamErrorEvent::error));

// The index has its type stated explicitly, because std::size_t and std::uint64_t can be the same
// C++ type, and then the member's type alone could not tell a Usize from the 64-bit memory sizes.
constexpr auto DEVICE_USAGE_FORM = json::record_form<GGMLDeviceResourceUsage>(
    {.name = "GGMLDeviceResourceUsage",
     .module_path = EVENTS_MODULE,
     .docs = " GGML デバイスのメモリ利用状況"},
    json::field("ggml_device_index", &GGMLDeviceResourceUsage::ggml_device_index, {},
                {.type = &json::primitive_type<json::Primitive::Usize>}),
    json::field("name", &GGMLDeviceResourceUsage::name),
    json::field("backend", &GGMLDeviceResourceUsage::backend),
    json::field("device_type", &GGMLDeviceResourceUsage::device_type),
    json::field("memory_total", &GGMLDeviceResourceUsage::memory_total),
    json::field("memory_used", &GGMLDeviceResourceUsage::memory_used));

// This form serves the type description only. The JSON of a usage is written member by member in
// write_json for LLMProcessLogState, so a field added here has to be added there too, under its
// camel-case key.
constexpr auto RESOURCE_USAGE_FORM = json::record_form<LLMProcessResourceUsage>(
    {.name = "LLMProcessResourceUsage",
     .module_path = EVENTS_MODULE,
     .docs = " LLMプロセスのリソース使用量"},
    json::field("cpu_memory_used", &LLMProcessResourceUsage::cpu_memory_used),
    json::field("cpu_usage", &LLMProcessResourceUsage::cpu_usage),
    json::field("ggml_devices", &LLMProcessResourceUsage::ggml_devices));

constexpr TypeHeader LOG_STATE{"LLMProcessLogState", " LLMプロセスの詳細状態"};
// Shared by the description and the writer, so that both use the same tag.
constexpr std::string_view RESOURCE_USAGE_VARIANT = "ResourceUsage";
// The doc texts of the lifecycle variants, in LLMState order.
constexpr std::array<std::string_view, 4> LIFECYCLE_DOCS = {
    " まだ初期化されていない", " モデルを読み込み中", " 推論可能な待機状態", " 推論中"};

// Describes the state as an enumeration tagged by "type": first the lifecycle variants, then the
// one that carries the resource usage.
json::NamedType define_log_state(json::TypeCatalogue& catalogue) {
    json::NamedType entry = header_entry(LOG_STATE, std::source_location::current());
    json::Enumeration body{.representation = json::Representation::internal("type")};
    // Each index is cast to LLMState to fetch the variant's name, so the first doc text goes with
    // the state of value 0. A new LLMState needs a doc text at the matching position, or the
    // description will lack that variant.
    for (std::size_t index = 0; index < LIFECYCLE_DOCS.size(); ++index) {
        body.variants.push_back(json::Variant{.name = std::string(engine::llm::llm_state_name(
                                                  static_cast<engine::llm::LLMState>(index))),
                                              .docs = std::string(LIFECYCLE_DOCS[index])});
    }
    // The usage is the variant's single unnamed field. As the tag is internal, the usage's members
    // stand next to "type" instead of in a nested object, which is the shape write_json produces.
    body.variants.push_back(json::Variant{
        .name = std::string(RESOURCE_USAGE_VARIANT),
        .docs = " LLMのリソース使用量が更新された",
        .shape = json::Shape::Tuple,
        .fields = {json::Field{.type = LLMProcessResourceUsage::type_definition(catalogue)}}});
    entry.body = std::move(body);
    return entry;
}

constexpr auto LOG_STATE_EVENT_FORM = json::record_form<LLMProcessLogStateEvent>(
    {.name = LLMProcessLogStateEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " LLMプロセスの詳細状態が変化したときに発行されるイベント"},
    json::field("model", &LLMProcessLogStateEvent::model),
    json::field("state", &LLMProcessLogStateEvent::state));

}  // namespace

void write_json(json::Writer& writer, const LLMStateEvent& event) {
    json::write_record<LLM_STATE_FORM>(writer, event);
}

json::TypeDescription LLMStateEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<LLM_STATE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const LLMStreamEvent& event) {
    json::write_record<STREAM_FORM>(writer, event);
}

json::TypeDescription LLMStreamEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<STREAM_FORM>(catalogue);
}

void write_json(json::Writer& writer, const LLMStreamEndEvent& event) {
    json::write_record<STREAM_END_FORM>(writer, event);
}

json::TypeDescription LLMStreamEndEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<STREAM_END_FORM>(catalogue);
}

void write_json(json::Writer& writer, const LLMStreamErrorEvent& event) {
    json::write_record<STREAM_ERROR_FORM>(writer, event);
}

json::TypeDescription LLMStreamErrorEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<STREAM_ERROR_FORM>(catalogue);
}

void write_json(json::Writer& writer, const GGMLDeviceResourceUsage& usage) {
    json::write_record<DEVICE_USAGE_FORM>(writer, usage);
}

json::TypeDescription GGMLDeviceResourceUsage::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<DEVICE_USAGE_FORM>(catalogue);
}

json::TypeDescription LLMProcessResourceUsage::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<RESOURCE_USAGE_FORM>(catalogue);
}

// Writes one flat object. A usage of 1024 bytes and 12.5 percent starts with
// {"type":"ResourceUsage","cpuMemoryUsed":1024,"cpuUsage":12.5 and goes on with the device list; a
// lifecycle state gives the tag alone.
void write_json(json::Writer& writer, const LLMProcessLogState& state) {
    writer.begin_object().key("type");
    // get_if returns null unless the variant holds an LLMState. There are only two alternatives,
    // so the else branch can fetch the usage with std::get.
    if (const auto* lifecycle = std::get_if<engine::llm::LLMState>(&state.value)) {
        writer.string(engine::llm::llm_state_name(*lifecycle));
    } else {
        // The usage's members follow the tag in the same object.
        const auto& usage = std::get<LLMProcessResourceUsage>(state.value);
        writer.string(RESOURCE_USAGE_VARIANT)
            .key("cpuMemoryUsed")
            .number(usage.cpu_memory_used)
            .key("cpuUsage")
            .number(usage.cpu_usage)
            .key("ggmlDevices");
        // Unlike the usage itself, the devices are nested: each is an object of its own, laid out
        // by DEVICE_USAGE_FORM.
        json::write_value(writer, usage.ggml_devices);
    }
    writer.end_object();
}

json::TypeDescription LLMProcessLogState::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(EVENTS_MODULE, LOG_STATE.name), &define_log_state);
}

void write_json(json::Writer& writer, const LLMProcessLogStateEvent& event) {
    json::write_record<LOG_STATE_EVENT_FORM>(writer, event);
}

json::TypeDescription LLMProcessLogStateEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<LOG_STATE_EVENT_FORM>(catalogue);
}

}  // namespace razuvod::app::events
