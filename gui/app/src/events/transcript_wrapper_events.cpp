/*
 * Writes events whose payload is a single bare value, with no object around it, and describes each
 * one as a structure with one unnamed field. For every event a TypeHeader supplies the name and
 * doc text, and wrapper_type_definition joins it with a function that describes the inner value.
 * The writer and that function are chosen separately, so a change of the payload's type has to be
 * made in both.
 */
#include "events/transcript_wrapper_events.hpp"

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::events {
namespace {

// The name comes from the event struct's own TYPE_NAME, so the catalogue entry follows when the
// struct is renamed.
constexpr TypeHeader HISTORY_UPDATED{TranscriptHistoryUpdatedEvent::TYPE_NAME,
                                     " 文字起こしの履歴が更新されたときに発行されるイベント"};
constexpr TypeHeader PIPELINE_STATUS{
    TranscriptPipelineStatusEvent::TYPE_NAME,
    " 文字起こしのパイプラインの状態が変化したときに発行されるイベント"};
constexpr TypeHeader SEARCH_PROGRESS{TranscriptSearchProgressEvent::TYPE_NAME,
                                     " 文字起こしの検索の進捗が更新されたときに発行されるイベント"};
constexpr TypeHeader TASK_COMPLETED{
    TranscriptInstanceTaskCompletedEvent::TYPE_NAME,
    " 文字起こしインスタンスのタスクが完了したときに発行されるイベント"};
constexpr TypeHeader SUMMARIZE_START{TranscriptSummarizeStartEvent::TYPE_NAME,
                                     " 文字起こしの要約が開始されたときに発行されるイベント"};
constexpr TypeHeader SUMMARIZE_FINISHED{TranscriptSummarizeFinishedEvent::TYPE_NAME,
                                        " 文字起こしの要約が完了したときに発行されるイベント"};
constexpr TypeHeader FINAL_SUMMARIZE_START{
    TranscriptFinalSummarizeStartEvent::TYPE_NAME,
    " 文字起こしの最終要約が開始されたときに発行されるイベント"};
constexpr TypeHeader FINAL_SUMMARIZE_FINISHED{
    TranscriptFinalSummarizeFinishedEvent::TYPE_NAME,
    " 文字起こしの最終要約が完了したときに発行されるイベント"};

// A constexpr function pointer can serve as the DescribeInner template argument, so the five key
// events share this one.
constexpr auto DESCRIBE_INSTANCE_KEY = &json::describe<engine::TranscriptInstanceKeyView>;

}  // namespace

// The event has no data to read; null is the JSON form of the unit value that the description
// names.
void write_json(json::Writer& writer, const TranscriptHistoryUpdatedEvent& /*event*/) {
    writer.null();
}

json::TypeDescription TranscriptHistoryUpdatedEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<HISTORY_UPDATED, &unit_type>(catalogue);
}

// The call picks the overload for the status type, not this function again, so the status is
// written directly as the payload.
void write_json(json::Writer& writer, const TranscriptPipelineStatusEvent& event) {
    write_json(writer, event.status);
}

json::TypeDescription TranscriptPipelineStatusEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<PIPELINE_STATUS, &json::describe<engine::AudioPipelineStatus>>(
        catalogue);
}

// A cleared progress is sent as the empty string "", not as null, which agrees with the described
// string type.
void write_json(json::Writer& writer, const TranscriptSearchProgressEvent& event) {
    writer.string(event.text);
}

json::TypeDescription TranscriptSearchProgressEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return wrapper_type_definition<SEARCH_PROGRESS, &json::describe<std::string>>(catalogue);
}

// Defines both functions of an event that holds only an instance key. The struct must have a
// member instance_key, and Header must name a TypeHeader constant, since it becomes a template
// argument.
#define RZ_INSTANCE_KEY_EVENT_FORMS(Type, Header)                                 \
    void write_json(json::Writer& writer, const Type& event) {                    \
        write_json(writer, event.instance_key);                                   \
    }                                                                             \
    json::TypeDescription Type::type_definition(json::TypeCatalogue& catalogue) { \
        return wrapper_type_definition<Header, DESCRIBE_INSTANCE_KEY>(catalogue); \
    }

// Each type has to be paired with its own header: a wrong pairing compiles, but describes the
// event under another event's name.
RZ_INSTANCE_KEY_EVENT_FORMS(TranscriptInstanceTaskCompletedEvent, TASK_COMPLETED)
RZ_INSTANCE_KEY_EVENT_FORMS(TranscriptSummarizeStartEvent, SUMMARIZE_START)
RZ_INSTANCE_KEY_EVENT_FORMS(TranscriptSummarizeFinishedEvent, SUMMARIZE_FINISHED)
RZ_INSTANCE_KEY_EVENT_FORMS(TranscriptFinalSummarizeStartEvent, FINAL_SUMMARIZE_START)
RZ_INSTANCE_KEY_EVENT_FORMS(TranscriptFinalSummarizeFinishedEvent, FINAL_SUMMARIZE_FINISHED)

#undef RZ_INSTANCE_KEY_EVENT_FORMS

}  // namespace razuvod::app::events
