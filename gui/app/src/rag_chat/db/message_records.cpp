/*
 * Translates messages, their attachments and their references between C++ values, JSON and the
 * text kept in the database. Roles and statuses go through tables indexed by enumerator value: one
 * table names the variants for JSON and debug output, a second holds the stored column text, and
 * the parse functions search that second table to get back to the enumerator. The records use
 * forms that pair JSON keys with members, from which the macros at the end define the declared
 * functions. Enumerators, variant tables and text tables must therefore keep the same order.
 */
#include "rag_chat/db/message_records.hpp"

#include <algorithm>
#include <array>

#include "json/verbatim_form.hpp"
#include "rag_chat/db/record_definitions.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

// Indexed by the enumerator's value, so the order must follow RagMessageRole: Assistant is 1 and
// finds the second entry.
constexpr json::UnitVariant ROLES[] = {
    {"User", " ユーザー発話。"},
    {"Assistant", " アシスタント発話。"},
    {"System", " システムメッセージ。"},
    {"Error", " エラー表示用メッセージ。"},
};

// The lower-case rule turns "Assistant" into "assistant", the same text as ROLE_TEXTS holds; the
// two must agree, since JSON and column share their spelling.
constexpr json::UnitEnumForm ROLE_FORM = {.name = "RagMessageRole",
                                          .module_path = DB_MODULE,
                                          .variants = ROLES,
                                          .names = json::RenameRule::LowerCase};

// Used in both directions: role_text indexes it, parse_stored_role searches it. Changing a text
// would make rows already stored with the old one read as Error.
constexpr std::array<std::string_view, 4> ROLE_TEXTS = {"user", "assistant", "system", "error"};

// Same rule as for ROLES: the position is the value of the RagMessageStatus enumerator, from
// Pending at 0 to Cancelled at 4.
constexpr json::UnitVariant STATUSES[] = {
    {"Pending", " 生成待ち（プレースホルダ行を作成した直後）。"},
    {"Streaming", " LLMからトークンを受信中。"},
    {"Completed", " 生成完了。"},
    {"Failed", " 生成失敗。"},
    {"Cancelled", " ユーザーによるキャンセル。"},
};

// Camel case only lowers the first letter of these one-word names, so "Streaming" becomes
// "streaming", as in STATUS_TEXTS.
constexpr json::UnitEnumForm STATUS_FORM = {
    .name = "RagMessageStatus",
    .module_path = DB_MODULE,
    .docs =
        " メッセージの生成状態。\n\n アシスタントメッセージのストリーミング生成のライフサイクル"
        "を表します。\n `user`/`system`/`error` ロールのメッセージは常に `completed` です。",
    .variants = STATUSES,
    .names = json::RenameRule::CamelCase};

// The array size is fixed at five: a new status needs an entry here, one in STATUSES and an
// enumerator, all at the same position.
constexpr std::array<std::string_view, 5> STATUS_TEXTS = {"pending", "streaming", "completed",
                                                          "failed", "cancelled"};

// These keys are also those of the image lists stored with messages, which
// collect_chat_image_paths reads back for `storage_path`. A renamed key would no longer match the
// rows already written.
constexpr auto IMAGE_FORM = json::record_form<RagImageAttachment>(
    {.name = "RagImageAttachment",
     .module_path = DB_MODULE,
     .docs = " RAG チャットへ添付した画像の要約情報。"},
    json::field("id", &RagImageAttachment::id, " 添付ID。"),
    json::field("name", &RagImageAttachment::name, " 表示名。"),
    json::field("mime_type", &RagImageAttachment::mime_type, " MIME type。"),
    json::field("storage_path", &RagImageAttachment::storage_path, " 実ファイルの保存パス。"));

constexpr auto TRANSCRIPT_HISTORY_FORM = json::record_form<RagTranscriptHistoryAttachment>(
    {.name = "RagTranscriptHistoryAttachment", .module_path = DB_MODULE},
    json::field("id", &RagTranscriptHistoryAttachment::id, " 履歴ID（外部ID）。"),
    json::field("title", &RagTranscriptHistoryAttachment::title, " 表示タイトル。"));

constexpr auto ATTACHMENTS_FORM = json::record_form<RagMessageAttachments>(
    {.name = "RagMessageAttachments",
     .module_path = DB_MODULE,
     .docs = " RAG メッセージ送信用の添付情報。"},
    json::field("transcript_histories", &RagMessageAttachments::transcript_histories,
                " 添付された文字起こし履歴。"),
    json::field("images", &RagMessageAttachments::images, " 添付された画像。"));

constexpr auto EXCERPT_FORM = json::record_form<RagReferenceExcerpt>(
    {.name = "RagReferenceExcerpt", .module_path = DB_MODULE, .docs = " 参照情報の表示用抜粋。"},
    json::field("text", &RagReferenceExcerpt::text, " 抜粋テキスト。"),
    json::field("snippet_html", &RagReferenceExcerpt::snippet_html,
                " ハイライト済みHTML（ある場合）。"));

constexpr auto RETRIEVAL_FORM = json::record_form<RagReferenceRetrieval>(
    {.name = "RagReferenceRetrieval",
     .module_path = DB_MODULE,
     .docs = " 検索結果としての追跡情報。"},
    json::field("chunk_id", &RagReferenceRetrieval::chunk_id, " チャンクID。"),
    json::field("doc_id", &RagReferenceRetrieval::doc_id, " 親ドキュメントID。"),
    json::field("score", &RagReferenceRetrieval::score, " 検索スコア。"));

// `source` and `locator` are types with JSON forms of their own; `excerpt` and `retrieval` are
// optional, so a reference can exist without either.
constexpr auto REFERENCE_FORM = json::record_form<RagReference>(
    {.name = "RagReference",
     .module_path = DB_MODULE,
     .docs = " RAG Chat の回答に紐づく参照情報。\n\n 現状は検索ヒットしたテキストチャンクを保存し"
             "ます。将来的にPDFページ、画像領域、\n 音声・動画の時間範囲などへ拡張できるよう、"
             "source/locator を type タグ付きで表現します。"},
    json::field("id", &RagReference::id, " 参照情報のメッセージ内ID。"),
    json::field("rank", &RagReference::rank, " 検索結果内の順位（1-origin）。"),
    json::field("title", &RagReference::title, " UI表示用タイトル。"),
    json::field("source", &RagReference::source, " 参照元。"),
    json::field("locator", &RagReference::locator, " 参照元内の位置。"),
    json::field("excerpt", &RagReference::excerpt, " 表示用の抜粋。"),
    json::field("retrieval", &RagReference::retrieval, " 検索時の追跡情報。"));

// `references` is held as JSON text, not as built records, so writing a message passes that text
// on. The record itself is only written, never read from JSON.
constexpr auto MESSAGE_FORM = json::record_form<RagMessage>(
    {.name = "RagMessage", .module_path = DB_MODULE},
    json::field("id", &RagMessage::id, " メッセージID（DB主キー）。"),
    json::field("role", &RagMessage::role, " ロール。"),
    json::field("content", &RagMessage::content, " 本文。"),
    json::field("status", &RagMessage::status, " 生成状態。"),
    json::field("stream_key", &RagMessage::stream_key,
                " ストリーミング応答をフロントエンドの表示状態と対応づけるキー。"),
    json::field("created_at", &RagMessage::created_at, " 作成日時（RFC3339）。"),
    json::field("source_ids", &RagMessage::source_ids,
                " 検索に使用した（または関連づけられた）ソースID群。"),
    json::field("attached_transcript_histories", &RagMessage::attached_transcript_histories,
                " 添付された文字起こし履歴（本文は検索に混ぜず、注記として使う想定）。"),
    json::field("attached_images", &RagMessage::attached_images, " 添付された画像。"),
    json::field("references", &RagMessage::references,
                " 回答生成時に参照した情報のスナップショット。"));

}  // namespace

// The value is used as an index without a range check, so only declared enumerators may be passed.
// The returned view points at constant text and stays valid.
std::string_view role_text(RagMessageRole role) {
    return ROLE_TEXTS[static_cast<std::size_t>(role)];
}

std::string_view status_text(RagMessageStatus status) {
    return STATUS_TEXTS[static_cast<std::size_t>(status)];
}

// The distance from the start of the table is the enumerator's value: "system" is found at 2 and
// gives System. The comparison is exact, so "System" is not found and reads as Error.
RagMessageRole parse_stored_role(std::string_view text) {
    // "error" reads as Error as any other text does.
    const auto* found = std::ranges::find(ROLE_TEXTS, text);
    return found == ROLE_TEXTS.end()
               ? RagMessageRole::Error
               : static_cast<RagMessageRole>(found - ROLE_TEXTS.begin());
}

// Works like parse_stored_role with another fallback: "cancelled" is found at 4 and gives
// Cancelled, while an unknown text counts as finished, not as still being generated.
RagMessageStatus parse_stored_status(std::string_view text) {
    const auto* found = std::ranges::find(STATUS_TEXTS, text);
    return found == STATUS_TEXTS.end()
               ? RagMessageStatus::Completed
               : static_cast<RagMessageStatus>(found - STATUS_TEXTS.begin());
}

// Passes the position, not a text, so that the form's naming rule decides the spelling.
void write_json(json::Writer& writer, RagMessageRole role) {
    json::write_unit_variant(writer, ROLE_FORM, static_cast<std::size_t>(role));
}
// Uses the variant name without the naming rule: debug output says "Assistant" where JSON says
// "assistant".
void write_debug(std::string& out, RagMessageRole role) {
    out += ROLES[static_cast<std::size_t>(role)].name;
}
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMessageRole>) {
    return json::unit_enum_type_definition<ROLE_FORM>(catalogue);
}

void write_json(json::Writer& writer, RagMessageStatus status) {
    json::write_unit_variant(writer, STATUS_FORM, static_cast<std::size_t>(status));
}
void write_debug(std::string& out, RagMessageStatus status) {
    // Spelled as declared, for instance "Pending", unlike the column text "pending".
    out += STATUSES[static_cast<std::size_t>(status)].name;
}
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMessageStatus>) {
    return json::unit_enum_type_definition<STATUS_FORM>(catalogue);
}

// The TEXT_READ variant goes with the records whose header declarations include read_json_text and
// check_written_text, needed for column text. RagMessageAttachments arrives with a question and is
// read from a parsed tree only; RagMessage has no reader at all.
RZ_RAG_CHAT_TEXT_READ_RECORD(RagImageAttachment, IMAGE_FORM)
RZ_RAG_CHAT_TEXT_READ_RECORD(RagTranscriptHistoryAttachment, TRANSCRIPT_HISTORY_FORM)
RZ_RAG_CHAT_READ_RECORD(RagMessageAttachments, ATTACHMENTS_FORM)
RZ_RAG_CHAT_TEXT_READ_RECORD(RagReferenceExcerpt, EXCERPT_FORM)
RZ_RAG_CHAT_TEXT_READ_RECORD(RagReferenceRetrieval, RETRIEVAL_FORM)
RZ_RAG_CHAT_TEXT_READ_RECORD(RagReference, REFERENCE_FORM)
RZ_RAG_CHAT_WRITTEN_RECORD(RagMessage, MESSAGE_FORM)

}  // namespace razuvod::app::rag_chat::db
