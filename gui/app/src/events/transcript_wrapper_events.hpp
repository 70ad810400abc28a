#pragma once

// The transcript events whose payload is one value written alone: null for the history,
// the pipeline's status object, a progress text, or an instance key {"idx","version"}.

#include <string>

#include "engine/slot_key_view.hpp"
#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"

namespace razuvod::app::events {

// The transcript history changed; the payload is null.
struct TranscriptHistoryUpdatedEvent {
    RZ_UI_EVENT_NAMES(TranscriptHistoryUpdatedEvent);

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const TranscriptHistoryUpdatedEvent& event);

// The status of an audio pipeline, sent when watching starts and after every change.
struct TranscriptPipelineStatusEvent {
    RZ_UI_EVENT_NAMES(TranscriptPipelineStatusEvent);

    engine::AudioPipelineStatus status;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const TranscriptPipelineStatusEvent& event);

// A progress text of the transcript search, shown unchanged; empty when cleared.
struct TranscriptSearchProgressEvent {
    RZ_UI_EVENT_NAMES(TranscriptSearchProgressEvent);

    std::string text;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
void write_json(json::Writer& writer, const TranscriptSearchProgressEvent& event);

// The five events that carry only the instance they concern. Their type descriptions differ
// only in name and doc text.
#define RZ_INSTANCE_KEY_EVENT(Type)                                                   \
    struct Type {                                                                     \
        RZ_UI_EVENT_NAMES(Type);                                                      \
        engine::TranscriptInstanceKeyView instance_key;                               \
        static json::TypeDescription type_definition(json::TypeCatalogue& catalogue); \
    };                                                                                \
    void write_json(json::Writer& writer, const Type& event)

// The instance loop has no task left.
RZ_INSTANCE_KEY_EVENT(TranscriptInstanceTaskCompletedEvent);
// A running summary of the instance started / ended (also by cancellation or failure).
RZ_INSTANCE_KEY_EVENT(TranscriptSummarizeStartEvent);
RZ_INSTANCE_KEY_EVENT(TranscriptSummarizeFinishedEvent);
// The final summary of the instance started / ended.
RZ_INSTANCE_KEY_EVENT(TranscriptFinalSummarizeStartEvent);
RZ_INSTANCE_KEY_EVENT(TranscriptFinalSummarizeFinishedEvent);

#undef RZ_INSTANCE_KEY_EVENT

}  // namespace razuvod::app::events
