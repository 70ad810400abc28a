#pragma once

// The payloads of the transcript events that are objects with named fields.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/event_loop/transcript_instance_state.hpp"
#include "engine/slot_key_view.hpp"
#include "error/command_error.hpp"
#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "models/ai_model_type.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::app::events {

// A transcription was stored in a transcript instance.
struct TranscriptDataEvent {
    RZ_UI_EVENT_NAMES(TranscriptDataEvent);

    // The number of transcriptions the instance holds after this store.
    std::size_t length = 0;
    engine::TranscriptInstanceKeyView key{};
    engine::TranscriptDataV1 data{};
    // Earlier transcriptions whose speaker this store re-assigned, in the order applied.
    std::vector<std::int64_t> changed_transcript_ids{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"length","key","data","changedTranscriptIds"}
void write_json(json::Writer& writer, const TranscriptDataEvent& event);

// A transcript instance changed its run state.
struct TranscriptInstanceStateEvent {
    RZ_UI_EVENT_NAMES(TranscriptInstanceStateEvent);

    engine::TranscriptInstanceKeyView instance_key{};
    engine::TranscriptInstanceState state = engine::TranscriptInstanceState::Idle;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"instanceKey","state"}
void write_json(json::Writer& writer, const TranscriptInstanceStateEvent& event);

// The state of a translated text: "Error", "Idle", "Reset", "Streaming", "Final".
enum class TranslationStatus : std::uint8_t { Error, Idle, Reset, Streaming, Final };
void write_json(json::Writer& writer, TranslationStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<TranslationStatus>);

// A new text variant (a translation) of a transcription.
struct TranscriptVariantTextAddedEvent {
    RZ_UI_EVENT_NAMES(TranscriptVariantTextAddedEvent);

    engine::TranscriptInstanceKeyView instance_key{};
    std::int64_t transcription_id = 0;
    engine::TranscriptTextVariantV1 variant{};
    TranslationStatus status = TranslationStatus::Idle;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"instanceKey","transcriptionId","variant","status"}
void write_json(json::Writer& writer, const TranscriptVariantTextAddedEvent& event);

// A new running or final summary of an instance.
struct TranscriptSummaryEvent {
    RZ_UI_EVENT_NAMES(TranscriptSummaryEvent);

    engine::TranscriptInstanceKeyView instance_key{};
    engine::TranscriptSummaryV1 summary{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"instanceKey","summary"}
void write_json(json::Writer& writer, const TranscriptSummaryEvent& event);

// The LLM task of a recording that stopped: "Translate", "Proofread", "Summarize".
enum class TranscriptLlmTaskKind : std::uint8_t { Translate, Proofread, Summarize };
void write_json(json::Writer& writer, TranscriptLlmTaskKind kind);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptLlmTaskKind>);

// An LLM task of a recording stopped for good after recovery and retries failed.
struct TranscriptLlmFailureEvent {
    RZ_UI_EVENT_NAMES(TranscriptLlmFailureEvent);

    engine::TranscriptInstanceKeyView instance_key;
    TranscriptLlmTaskKind failed_task;
    models::AIModelType model;
    CommandError error;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"instanceKey","failedTask","model","error"}
void write_json(json::Writer& writer, const TranscriptLlmFailureEvent& event);

// A new piece of transcription text. Declared for the front-end's typed client only: its keys
// keep their snake_case names.
struct TranscriptionTextEvent {
    RZ_UI_EVENT_NAMES(TranscriptionTextEvent);

    std::uint64_t id = 0;
    std::string text{};
    std::chrono::nanoseconds start_time{};
    std::chrono::nanoseconds end_time{};
    std::chrono::nanoseconds global_start_time{};
    std::chrono::nanoseconds global_end_time{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// A history item of the sidebar is being dragged. Declared for the front-end's typed client
// only; the field `history_type` has the key "type".
struct SidebarHistoryDragEvent {
    RZ_UI_EVENT_NAMES(SidebarHistoryDragEvent);

    std::string id{};
    std::string title{};
    std::string date{};
    std::string history_type{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

}  // namespace razuvod::app::events
