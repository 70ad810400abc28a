/*
 * Writes the micro-benchmark, hash check and download events as JSON and describes their types to
 * a catalogue. Each event has one record form that serves both tasks. Each enumeration has a
 * header and a name table instead, and the name table is shared by its writer and its description.
 */
#include "events/model_events.hpp"

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app::events {
namespace {

constexpr TypeHeader MICROBENCH_KIND{"MicrobenchKind",
                                     " 起動時マイクロベンチ（LLM/Whisper）の種別です。"};
// The names stand in enumerator order, as position is the only link between the two: Llm is 0 and
// Whisper is 1. They reach the JSON as spelled here, unlike the ingestion phases, which are put in
// lower case.
constexpr std::array<std::string_view, 2> MICROBENCH_KIND_NAMES = {"Llm", "Whisper"};

constexpr TypeHeader MICROBENCH_COMPLETION{"MicrobenchCompletion",
                                           " 起動時マイクロベンチ完了の結果区分です。"};
// The array's size is written out, so a new enumerator needs both a name at its position and a
// larger count.
constexpr std::array<std::string_view, 3> MICROBENCH_COMPLETION_NAMES = {"Completed", "Cancelled",
                                                                         "Error"};

// reason is optional; its key stays in the object with null when the final state gives no text.
constexpr auto MICROBENCH_COMPLETED_FORM = json::record_form<BenchMicrobenchCompletedEvent>(
    {.name = BenchMicrobenchCompletedEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 起動時マイクロベンチ（LLM/Whisper）が完了したときに発行されるイベントです。"},
    json::field("kind", &BenchMicrobenchCompletedEvent::kind),
    json::field("completion", &BenchMicrobenchCompletedEvent::completion),
    json::field("reason", &BenchMicrobenchCompletedEvent::reason));

constexpr TypeHeader HASH_STATUS{"CheckAiModelHashStatus",
                                 " AIモデルのハッシュチェックの状態を表す列挙体"};
// Failed and Error are separate outcomes. Swapping their names would still compile, but each would
// then be reported as the other.
constexpr std::array<std::string_view, 4> HASH_STATUS_NAMES = {"Progressing", "Failed", "Success",
                                                               "Error"};

constexpr auto CHECK_HASH_FORM = json::record_form<CheckAiModelHashEvent>(
    {.name = CheckAiModelHashEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " AIモデルのハッシュチェックの進捗が更新されたときに発行されるイベント"},
    json::field("status", &CheckAiModelHashEvent::status),
    json::field("model_type", &CheckAiModelHashEvent::model_type),
    json::field("progress", &CheckAiModelHashEvent::progress));

// progress can be not a number when the total is 0. JSON has no such value, so null is written,
// and a reader should take the end of a download from is_finished and not from the fraction.
constexpr auto DOWNLOAD_PROGRESS_FORM = json::record_form<DownloadProgressEvent>(
    {.name = DownloadProgressEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " ファイルのダウンロード進捗が更新されたときに発行されるイベント"},
    json::field("file", &DownloadProgressEvent::file),
    json::field("progress_str", &DownloadProgressEvent::progress_str),
    json::field("progress", &DownloadProgressEvent::progress),
    json::field("is_finished", &DownloadProgressEvent::is_finished));

}  // namespace

void write_json(json::Writer& writer, MicrobenchKind kind) {
    // The table passed here must be the one type_definition uses, or the written names would
    // differ from the described ones.
    write_variant_name(writer, MICROBENCH_KIND_NAMES, kind);
}

// The unnamed As parameter only selects this overload by type. An enumeration cannot have a static
// member function, which is how the event structs offer their description.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<MicrobenchKind> /*type*/) {
    return unit_enum_type_definition<MICROBENCH_KIND, MICROBENCH_KIND_NAMES>(catalogue);
}

void write_json(json::Writer& writer, MicrobenchCompletion completion) {
    write_variant_name(writer, MICROBENCH_COMPLETION_NAMES, completion);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<MicrobenchCompletion> /*type*/) {
    return unit_enum_type_definition<MICROBENCH_COMPLETION, MICROBENCH_COMPLETION_NAMES>(catalogue);
}

void write_json(json::Writer& writer, const BenchMicrobenchCompletedEvent& event) {
    json::write_record<MICROBENCH_COMPLETED_FORM>(writer, event);
}

json::TypeDescription BenchMicrobenchCompletedEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<MICROBENCH_COMPLETED_FORM>(catalogue);
}

void write_json(json::Writer& writer, CheckAiModelHashStatus status) {
    write_variant_name(writer, HASH_STATUS_NAMES, status);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<CheckAiModelHashStatus> /*type*/) {
    return unit_enum_type_definition<HASH_STATUS, HASH_STATUS_NAMES>(catalogue);
}

void write_json(json::Writer& writer, const CheckAiModelHashEvent& event) {
    json::write_record<CHECK_HASH_FORM>(writer, event);
}

json::TypeDescription CheckAiModelHashEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<CHECK_HASH_FORM>(catalogue);
}

void write_json(json::Writer& writer, const DownloadProgressEvent& event) {
    json::write_record<DOWNLOAD_PROGRESS_FORM>(writer, event);
}

json::TypeDescription DownloadProgressEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<DOWNLOAD_PROGRESS_FORM>(catalogue);
}

}  // namespace razuvod::app::events
