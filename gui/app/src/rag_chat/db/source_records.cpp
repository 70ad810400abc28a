/*
 * Describes sources, their kinds and states, and the requests about them as constant forms, from
 * which the macros at the end generate the JSON, debug and type definition functions. Separate
 * text tables serve the stored and displayed texts of the two enumerations. Those tables and the
 * variant lists are indexed by enumerator value, so their order must equal the declaration order
 * of the enumerators.
 */
#include "rag_chat/db/source_records.hpp"

#include <array>

#include "rag_chat/db/record_definitions.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

// The optional third text replaces the name that the form's rename rule would give: lower-casing
// "MeetingRecord" yields "meetingrecord", but its JSON text is "meetingRecord".
constexpr json::UnitVariant SOURCE_TYPES[] = {
    {"Folder", " フォルダ（ドキュメント取り込み対象）。"},
    {"MeetingRecord", " 議事録（文字起こし履歴から生成された最終議事録・分割要約）。",
     "meetingRecord"},
    {"MeetingRecordCollection",
     " 全議事録（複数の文字起こし履歴から生成された議事録コレクション）。",
     "meetingRecordCollection"},
    {"Audio", " 音声（将来拡張）。"},
    {"Video", " 動画（将来拡張）。"},
    {"Camera", " カメラ（将来拡張）。"},
};

constexpr json::UnitEnumForm SOURCE_TYPE_FORM = {.name = "RagSourceType",
                                                 .module_path = DB_MODULE,
                                                 .docs = " ソース種別（UI/DB と合わせた表現）。",
                                                 .variants = SOURCE_TYPES,
                                                 .names = json::RenameRule::LowerCase};

// These differ from the JSON texts for the two meeting-record kinds, which are all lower case
// here. parse_source_type accepts both spellings.
constexpr std::array<std::string_view, 6> SOURCE_TYPE_DISPLAY_TEXTS = {
    "folder", "meetingrecord", "meetingrecordcollection", "audio", "video", "camera"};

constexpr json::UnitVariant SOURCE_STATUSES[] = {
    {"Idle", " 未取り込み（または初期状態）。"},
    {"Indexing", " 索引中。"},
    {"Interrupted", " 索引中にプロセスが終了するなどして中断した状態（再索引が必要）"},
    {"Ready", " 取り込み完了（検索可能）。"},
    {"Error", " エラー（取り込み失敗）。"},
};

// The names are single words, so camel case only lowers the first letter: "Idle" becomes "idle",
// equal to its entry in SOURCE_STATUS_TEXTS.
constexpr json::UnitEnumForm SOURCE_STATUS_FORM = {.name = "RagSourceStatus",
                                                   .module_path = DB_MODULE,
                                                   .docs = " ソースのインジェスト状態。",
                                                   .variants = SOURCE_STATUSES,
                                                   .names = json::RenameRule::CamelCase};

// Used in both directions: status_text indexes it, and parse_source_status turns a matching index
// back into an enumerator. Swapping two entries would silently exchange the meaning of stored
// states.
constexpr std::array<std::string_view, 5> SOURCE_STATUS_TEXTS = {"idle", "indexing", "interrupted",
                                                                 "ready", "error"};

// The forms are constexpr because the macros pass them as template arguments. The `source_type`
// member has the JSON key "type", and CREATE_SOURCE_FORM repeats that override so that requests
// and answers use the same key.
constexpr auto SOURCE_FORM = json::record_form<RagSource>(
    {.name = "RagSource", .module_path = DB_MODULE, .docs = " RAG 取り込みソース。"},
    json::field("id", &RagSource::id, " DB 主キー。"),
    json::field("name", &RagSource::name, " 表示名。"),
    json::field("source_type", &RagSource::source_type, " ソース種別。", {.key = "type"}),
    json::field("pinned", &RagSource::pinned, " ピン留め（UI表示用）。"),
    json::field("chat_count", &RagSource::chat_count, " このソースを参照しているチャット数。"),
    json::field("created_at", &RagSource::created_at, " 作成日時（RFC3339）。"),
    json::field("ingest_status", &RagSource::ingest_status,
                " インジェスト状態（DB上は nullable）。"),
    json::field("needs_reindex", &RagSource::needs_reindex,
                " インデックス互換性バージョンにより再インデックスが必要かどうか。"),
    json::field("ingest_report_summary", &RagSource::ingest_report_summary,
                " 前回インジェスト時の読み込み診断サマリ。"),
    json::field("path", &RagSource::path, " フォルダ等のパス（存在しないソース種別もある）。"),
    json::field("source_ref", &RagSource::source_ref,
                " 外部ソースへの参照ID（MeetingRecordでは文字起こし履歴のsession_id）。"),
    json::field("ingest_error", &RagSource::ingest_error,
                " 最後の取り込みが失敗した理由（バックエンドのエラー文）。成功後は null。"));

constexpr auto CREATE_SOURCE_FORM = json::record_form<RagCreateSourceRequest>(
    {.name = "RagCreateSourceRequest", .module_path = DB_MODULE},
    json::field("name", &RagCreateSourceRequest::name, " 表示名。"),
    json::field("source_type", &RagCreateSourceRequest::source_type, " ソース種別。",
                {.key = "type"}),
    json::field("path", &RagCreateSourceRequest::path,
                " フォルダ等のパス（`Folder` の場合に使用）。"));

constexpr auto CREATE_MEETING_RECORD_SOURCE_FORM =
    json::record_form<RagCreateMeetingRecordSourceRequest>(
        {.name = "RagCreateMeetingRecordSourceRequest", .module_path = DB_MODULE},
        json::field("transcript_history_id",
                    &RagCreateMeetingRecordSourceRequest::transcript_history_id,
                    " 文字起こし履歴のセッションID。"),
        json::field("name", &RagCreateMeetingRecordSourceRequest::name,
                    " 表示名。未指定の場合は履歴タイトルを使用します。"));

constexpr auto SOURCES_LIST_FORM = json::record_form<RagSourcesListResponse>(
    {.name = "RagSourcesListResponse", .module_path = DB_MODULE},
    json::field("sources", &RagSourcesListResponse::sources, " ソース一覧。"),
    json::field("total", &RagSourcesListResponse::total, " 総件数（ページング用）。"));

}  // namespace

std::string_view display_text(RagSourceType type) {
    // The index is not range-checked, so a new enumerator needs its entry in the table before a
    // value of it gets here.
    return SOURCE_TYPE_DISPLAY_TEXTS[static_cast<std::size_t>(type)];
}

std::string_view status_text(RagSourceStatus status) {
    return SOURCE_STATUS_TEXTS[static_cast<std::size_t>(status)];
}

// Matches exactly, with case: "ready" is found at index 3 and becomes Ready, while "Ready" gives
// none. The caller decides what an unknown text means; map_source_row leaves the status unset.
std::optional<RagSourceStatus> parse_source_status(std::string_view text) {
    for (std::size_t i = 0; i < SOURCE_STATUS_TEXTS.size(); ++i) {
        if (SOURCE_STATUS_TEXTS[i] == text) {
            return static_cast<RagSourceStatus>(i);
        }
    }
    return std::nullopt;
}

// Both enumerations are converted by casting between the enumerator and its index in the variant
// list. The two request records also get a reader, while RagSource and the list response are only
// written.
RZ_RAG_CHAT_UNIT_ENUM(RagSourceType, SOURCE_TYPE_FORM, SOURCE_TYPES)
RZ_RAG_CHAT_UNIT_ENUM(RagSourceStatus, SOURCE_STATUS_FORM, SOURCE_STATUSES)
RZ_RAG_CHAT_WRITTEN_RECORD(RagSource, SOURCE_FORM)
RZ_RAG_CHAT_READ_RECORD(RagCreateSourceRequest, CREATE_SOURCE_FORM)
RZ_RAG_CHAT_READ_RECORD(RagCreateMeetingRecordSourceRequest, CREATE_MEETING_RECORD_SOURCE_FORM)
RZ_RAG_CHAT_WRITTEN_RECORD(RagSourcesListResponse, SOURCES_LIST_FORM)

}  // namespace razuvod::app::rag_chat::db
