/*
 * Turns the transcript payloads with named fields into JSON and into front-end type descriptions.
 * Each record has one constexpr form that lists its fields; write_json and type_definition both
 * work from it, so the text and the described type keep the same keys. The two enumerations use a
 * name table instead, which serves for writing a value and for listing the variants. The last two
 * records have a form but no writer, because only their types are needed here.
 */
#include "events/transcript_events.hpp"

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"
#include "models/ai_model_type_json.hpp"

namespace razuvod::app::events {
namespace {

// std::size_t is an alias of a built-in unsigned type, so the C++ type alone cannot tell a size
// from another integer of that type; the length therefore names its described type, Usize,
// explicitly. The empty braces before it fill the place of the doc text, which has to be passed to
// reach the options.
constexpr auto TRANSCRIPT_DATA_FORM = json::record_form<TranscriptDataEvent>(
    {.name = TranscriptDataEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 文字起こしデータが追加されたときに発行されるイベント"},
    json::field("length", &TranscriptDataEvent::length, {},
                {.type = &json::primitive_type<json::Primitive::Usize>}),
    json::field("key", &TranscriptDataEvent::key), json::field("data", &TranscriptDataEvent::data),
    json::field("changed_transcript_ids", &TranscriptDataEvent::changed_transcript_ids));

// The fields have no doc texts; only the record itself is documented.
constexpr auto INSTANCE_STATE_FORM = json::record_form<TranscriptInstanceStateEvent>(
    {.name = TranscriptInstanceStateEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 文字起こしインスタンスの状態が変化したときに発行されるイベント"},
    json::field("instance_key", &TranscriptInstanceStateEvent::instance_key),
    json::field("state", &TranscriptInstanceStateEvent::state));

// The header is passed to the type helpers as a reference template argument, so it has to be a
// constant with static storage, not a local one. Its module and name together form the identity
// under which the catalogue files the type.
constexpr TypeHeader TRANSLATION_STATUS{"TranslationStatus", " 翻訳の状態を表す列挙体"};
// write_variant_name uses the enumerator's number as the index, without a range check, so the
// names must stand in the order of TranslationStatus and cover all of it. Streaming has the value
// 3 and gives names[3], "Streaming". A new enumerator needs its name at the same position, and the
// array size raised with it.
constexpr std::array<std::string_view, 5> TRANSLATION_STATUS_NAMES = {"Error", "Idle", "Reset",
                                                                      "Streaming", "Final"};

// The status field is an enumeration, so its form comes from the name table above rather than from
// a record form.
constexpr auto VARIANT_TEXT_ADDED_FORM = json::record_form<TranscriptVariantTextAddedEvent>(
    {.name = TranscriptVariantTextAddedEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 文字起こしに新しいバリアントテキストが追加されたときに発行されるイベント"},
    json::field("instance_key", &TranscriptVariantTextAddedEvent::instance_key),
    json::field("transcription_id", &TranscriptVariantTextAddedEvent::transcription_id),
    json::field("variant", &TranscriptVariantTextAddedEvent::variant),
    json::field("status", &TranscriptVariantTextAddedEvent::status));

constexpr auto SUMMARY_FORM = json::record_form<TranscriptSummaryEvent>(
    {.name = TranscriptSummaryEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 新しい文字起こしの要約が作成されたときに発行されるイベント"},
    json::field("instance_key", &TranscriptSummaryEvent::instance_key),
    json::field("summary", &TranscriptSummaryEvent::summary));

constexpr TypeHeader LLM_TASK_KIND{"TranscriptLlmTaskKind",
                                   " 文字起こしで停止したLLM後処理の種類です。"};
// The same order rule holds here: Summarize is 2 and gives names[2], "Summarize". Swapping two
// names would still compile but would report the wrong task.
constexpr std::array<std::string_view, 3> LLM_TASK_KIND_NAMES = {"Translate", "Proofread",
                                                                 "Summarize"};

// The payload struct gives its fields no initial values of its own, so whoever builds the event
// has to set the task and the model before it is written.
constexpr auto LLM_FAILURE_FORM = json::record_form<TranscriptLlmFailureEvent>(
    {.name = TranscriptLlmFailureEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 自動復旧と再試行にも失敗し、LLM後処理が停止したときに発行されるイベントです。"},
    json::field("instance_key", &TranscriptLlmFailureEvent::instance_key),
    json::field("failed_task", &TranscriptLlmFailureEvent::failed_task),
    json::field("model", &TranscriptLlmFailureEvent::model),
    json::field("error", &TranscriptLlmFailureEvent::error));

// RenameRule::None turns off the camelCase keys of the other records, so start_time is described
// as "start_time" and not as "startTime".
constexpr auto TRANSCRIPTION_TEXT_FORM = json::record_form<TranscriptionTextEvent>(
    {.name = TranscriptionTextEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 新しい文字起こしテキストが追加されたときに発行されるイベント",
     .field_keys = json::RenameRule::None},
    json::field("id", &TranscriptionTextEvent::id),
    json::field("text", &TranscriptionTextEvent::text),
    json::field("start_time", &TranscriptionTextEvent::start_time),
    json::field("end_time", &TranscriptionTextEvent::end_time),
    json::field("global_start_time", &TranscriptionTextEvent::global_start_time),
    json::field("global_end_time", &TranscriptionTextEvent::global_end_time));

// The explicit key replaces the one derived from the field name, which would be "historyType".
constexpr auto SIDEBAR_HISTORY_DRAG_FORM = json::record_form<SidebarHistoryDragEvent>(
    {.name = SidebarHistoryDragEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " サイドバーの履歴アイテムがドラッグされたときに発行されるイベント"},
    json::field("id", &SidebarHistoryDragEvent::id, " 履歴のID"),
    json::field("title", &SidebarHistoryDragEvent::title, " 履歴のタイトル"),
    json::field("date", &SidebarHistoryDragEvent::date, " 履歴の日付"),
    json::field("history_type", &SidebarHistoryDragEvent::history_type, " 履歴のタイプ",
                {.key = "type"}));

}  // namespace

// The record writer reads the event through the member pointers in the form, so a new field needs
// an entry there and no change here.
void write_json(json::Writer& writer, const TranscriptDataEvent& event) {
    json::write_record<TRANSCRIPT_DATA_FORM>(writer, event);
}

json::TypeDescription TranscriptDataEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TRANSCRIPT_DATA_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptInstanceStateEvent& event) {
    json::write_record<INSTANCE_STATE_FORM>(writer, event);
}

json::TypeDescription TranscriptInstanceStateEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<INSTANCE_STATE_FORM>(catalogue);
}

// Writes a plain JSON string, not a number, so renumbering the enumerators along with the table
// leaves the sent text unchanged.
void write_json(json::Writer& writer, TranslationStatus status) {
    write_variant_name(writer, TRANSLATION_STATUS_NAMES, status);
}

// An enumeration cannot have a static member function as the records do, so its description is a
// free function. The unnamed tag parameter only selects the overload by its type.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranslationStatus> /*type*/) {
    return unit_enum_type_definition<TRANSLATION_STATUS, TRANSLATION_STATUS_NAMES>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptVariantTextAddedEvent& event) {
    json::write_record<VARIANT_TEXT_ADDED_FORM>(writer, event);
}

json::TypeDescription TranscriptVariantTextAddedEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<VARIANT_TEXT_ADDED_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptSummaryEvent& event) {
    json::write_record<SUMMARY_FORM>(writer, event);
}

json::TypeDescription TranscriptSummaryEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SUMMARY_FORM>(catalogue);
}

void write_json(json::Writer& writer, TranscriptLlmTaskKind kind) {
    write_variant_name(writer, LLM_TASK_KIND_NAMES, kind);
}

// Gives the catalogue the identity and the function that builds the entry from the name table, so
// the described variants are the strings that write_json sends.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptLlmTaskKind> /*type*/) {
    return unit_enum_type_definition<LLM_TASK_KIND, LLM_TASK_KIND_NAMES>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptLlmFailureEvent& event) {
    json::write_record<LLM_FAILURE_FORM>(writer, event);
}

json::TypeDescription TranscriptLlmFailureEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<LLM_FAILURE_FORM>(catalogue);
}

// With no write_json beside it, this type is a UiEvent but not an EmittableUiEvent, so
// events::emit rejects it at compile time.
json::TypeDescription TranscriptionTextEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TRANSCRIPTION_TEXT_FORM>(catalogue);
}

json::TypeDescription SidebarHistoryDragEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SIDEBAR_HISTORY_DRAG_FORM>(catalogue);
}

}  // namespace razuvod::app::events
