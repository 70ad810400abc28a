/*
 * Gives each proofreading payload both its JSON text and its front-end type description from a
 * single constexpr form. write_json passes the form to the record writer and type_definition
 * passes the same form to the type catalogue, so a field added to a form reaches the written
 * object and the described type together. The forms are constants, and the writer and the
 * catalogue belong to the caller, so nothing here keeps state between calls.
 */
#include "events/proofread_events.hpp"

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::events {
namespace {

// Shared by both forms, so that the same field reads alike in the two described types.
constexpr std::string_view INSTANCE_KEY_DOCS = " 文字起こしインスタンスキー";
constexpr std::string_view REVISION_ID_DOCS = " リビジョンID";

// Keys are the listed names in camelCase, so total_sequences is sent as "totalSequences"; renaming
// a string here changes what listeners receive.
constexpr auto DIFF_FORM = json::record_form<TranscriptProofreadDiffEvent>(
    {.name = TranscriptProofreadDiffEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 文字起こしの校閲の差分データが追加された時のイベント"},
    json::field("instance_key", &TranscriptProofreadDiffEvent::instance_key, INSTANCE_KEY_DOCS),
    json::field("revision_id", &TranscriptProofreadDiffEvent::revision_id, REVISION_ID_DOCS),
    json::field("sequence", &TranscriptProofreadDiffEvent::sequence, " 差分シーケンス番号"),
    json::field("total_sequences", &TranscriptProofreadDiffEvent::total_sequences,
                " 全差分シーケンス数"),
    json::field("is_final", &TranscriptProofreadDiffEvent::is_final, " 最終版かどうか"),
    json::field("base_text_kind", &TranscriptProofreadDiffEvent::base_text_kind,
                " 基準テキスト種別"),
    json::field("diff", &TranscriptProofreadDiffEvent::diff, " 差分データ"),
    json::field("generated_at", &TranscriptProofreadDiffEvent::generated_at,
                " 差分が生成された日時"));

// The value under "etaMs" is a duration object, not a count of milliseconds: 1500 ms is written as
// {"secs":1,"nanos":500000000}. The revision is optional here, unlike in the diff event, and is
// null when absent.
constexpr auto STATUS_FORM = json::record_form<TranscriptProofreadStatusEvent>(
    {.name = TranscriptProofreadStatusEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " 文字起こしの校閲の状態更新のイベント"},
    json::field("instance_key", &TranscriptProofreadStatusEvent::instance_key, INSTANCE_KEY_DOCS),
    json::field("transcription_id", &TranscriptProofreadStatusEvent::transcription_id,
                " 文字起こしID"),
    json::field("status", &TranscriptProofreadStatusEvent::status, " 校正ステータス"),
    json::field("message", &TranscriptProofreadStatusEvent::message, " 追加メッセージ"),
    json::field("revision_id", &TranscriptProofreadStatusEvent::revision_id, REVISION_ID_DOCS),
    json::field("eta_ms", &TranscriptProofreadStatusEvent::eta_ms, " 推定完了時間"));

}  // namespace

void write_json(json::Writer& writer, const TranscriptProofreadDiffEvent& event) {
    json::write_record<DIFF_FORM>(writer, event);
}

json::TypeDescription TranscriptProofreadDiffEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<DIFF_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptProofreadStatusEvent& event) {
    json::write_record<STATUS_FORM>(writer, event);
}

json::TypeDescription TranscriptProofreadStatusEvent::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<STATUS_FORM>(catalogue);
}

}  // namespace razuvod::app::events
