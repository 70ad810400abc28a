#pragma once

// The payloads of the start-up micro-benchmarks' completion and of a model's hash check and
// download progress. They carry what their emitters give them.

#include <cstdint>
#include <optional>
#include <string>

#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::events {

// "Llm", "Whisper".
enum class MicrobenchKind : std::uint8_t { Llm, Whisper };
void write_json(json::Writer& writer, MicrobenchKind kind);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<MicrobenchKind>);

// "Completed", "Cancelled", "Error".
enum class MicrobenchCompletion : std::uint8_t { Completed, Cancelled, Error };
void write_json(json::Writer& writer, MicrobenchCompletion completion);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<MicrobenchCompletion>);

// A start-up micro-benchmark reached its final state.
struct BenchMicrobenchCompletedEvent {
    RZ_UI_EVENT_NAMES(BenchMicrobenchCompletedEvent);

    MicrobenchKind kind = MicrobenchKind::Llm;
    MicrobenchCompletion completion = MicrobenchCompletion::Completed;
    // The final state's reason text; null when it carries none.
    std::optional<std::string> reason{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"kind","completion","reason"}
void write_json(json::Writer& writer, const BenchMicrobenchCompletedEvent& event);

// "Progressing", "Failed", "Success", "Error".
enum class CheckAiModelHashStatus : std::uint8_t { Progressing, Failed, Success, Error };
void write_json(json::Writer& writer, CheckAiModelHashStatus status);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<CheckAiModelHashStatus>);

// The progress of an AI model's hash check.
struct CheckAiModelHashEvent {
    RZ_UI_EVENT_NAMES(CheckAiModelHashEvent);

    CheckAiModelHashStatus status = CheckAiModelHashStatus::Progressing;
    // The model whose files are being verified; none in the events that open, close or abort
    // a check.
    std::optional<models::AIModelType> model_type{};
    // The fraction done, 0.0 to 1.0.
    float progress = 0.0f;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"status","modelType","progress"}
void write_json(json::Writer& writer, const CheckAiModelHashEvent& event);

// The download progress of a file; the final event has an empty file and text.
struct DownloadProgressEvent {
    RZ_UI_EVENT_NAMES(DownloadProgressEvent);

    std::string file{};
    std::string progress_str{};
    // The fraction done, 0.0 to 1.0; not a number (written as null) when the total is 0.
    float progress = 0.0f;
    bool is_finished = false;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};
// {"file","progressStr","progress","isFinished"}
void write_json(json::Writer& writer, const DownloadProgressEvent& event);

}  // namespace razuvod::app::events
