#pragma once

#include <cstdint>
#include <variant>

#include "engine/slot_key_view.hpp"
#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "transcript_data/instance/audio_device_info.hpp"

namespace razuvod::app::events {

// The connection state of a capture device, written as {"<variant>": {fields}}.
struct DeviceConnection {
    // A capture device of a running recording went away. Keys in camel case: "id", "key",
    // "deviceInfo".
    struct Disconnected {
        std::uint64_t id = 0;
        // The audio pipeline that was capturing from it.
        engine::TranscriptAudioPipelineKeyView key{};
        engine::AudioDeviceInfo device_info{};
    };
    // The device came back. Keys as declared: "id", "device_info".
    struct Reconnected {
        std::uint64_t id = 0;
        engine::AudioDeviceInfo device_info{};
    };

    std::variant<Disconnected, Reconnected> value;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const DeviceConnection& connection);

// The connection state of a device changed; the payload is the DeviceConnection itself.
struct TranscriptDeviceConnectionEvent {
    RZ_UI_EVENT_NAMES(TranscriptDeviceConnectionEvent);

    DeviceConnection connection;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const TranscriptDeviceConnectionEvent& event);

}  // namespace razuvod::app::events
