#pragma once

// The payloads of the engine's error and of the transcriber's status and detailed state; each
// is written as the one value it wraps.

#include <cstdint>

#include "error/command_error.hpp"
#include "error/optional_model_missing.hpp"
#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "services/front/transcriber_state.hpp"

namespace razuvod::app::events {

// An error occurred in the engine; the payload is the CommandError object.
struct EngineErrorEvent {
    RZ_UI_EVENT_NAMES(EngineErrorEvent);

    CommandError error;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const EngineErrorEvent& event);

// A model the engine works without is not installed; the payload is the model's variant name.
// Told once, in place of an error.
struct OptionalModelMissingEvent {
    RZ_UI_EVENT_NAMES(OptionalModelMissingEvent);

    engine::OptionalModel model;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const OptionalModelMissingEvent& event);

// The transcription state as the front-end sees it; `Error` carries no text.
enum class TranscriberStatus : std::uint8_t { Ready, Loading, Error, Finished, Transcribing };
void write_json(json::Writer& writer, TranscriberStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<TranscriberStatus>);

// The transcription state changed; the payload is the bare variant name.
struct TranscriberEvent {
    RZ_UI_EVENT_NAMES(TranscriberEvent);

    TranscriberStatus status;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const TranscriberEvent& event);

// The detailed transcription state changed; the payload is the TranscriberState object.
struct TranscriberStateEvent {
    RZ_UI_EVENT_NAMES(TranscriberStateEvent);

    engine::TranscriberState state;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const TranscriberStateEvent& event);

}  // namespace razuvod::app::events
