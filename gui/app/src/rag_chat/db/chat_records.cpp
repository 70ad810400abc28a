/*
 * Ties the chat records to their JSON keys and descriptions. Each constexpr form pairs a key with
 * a member pointer, and the macro lines at the end hand record and form together to define the
 * functions the header declares. Chats, lists and responses are only written out;
 * RagCreateChatRequest is the one record here that is also read from JSON.
 */
#include "rag_chat/db/chat_records.hpp"

#include "rag_chat/db/record_definitions.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

constexpr auto CHAT_FORM = json::record_form<RagChat>(
    {.name = "RagChat", .module_path = DB_MODULE}, json::field("id", &RagChat::id, " チャットID。"),
    json::field("title", &RagChat::title, " タイトル。"),
    json::field("sources", &RagChat::sources, " チャットに紐づくソース一覧。"),
    json::field("messages", &RagChat::messages, " メッセージ履歴。"),
    json::field("created_at", &RagChat::created_at, " 作成日時（RFC3339）。"),
    json::field("updated_at", &RagChat::updated_at, " 更新日時（RFC3339）。"));

// Carries no messages and no creation time; the preview stands in for the history, so a list page
// stays small.
constexpr auto CHAT_LIST_ITEM_FORM = json::record_form<RagChatListItem>(
    {.name = "RagChatListItem", .module_path = DB_MODULE},
    json::field("id", &RagChatListItem::id, " チャットID。"),
    json::field("title", &RagChatListItem::title, " タイトル。"),
    json::field("sources", &RagChatListItem::sources, " 紐づくソース一覧（表示用）。"),
    json::field("updated_at", &RagChatListItem::updated_at, " 更新日時（RFC3339）。"),
    json::field("last_message_preview", &RagChatListItem::last_message_preview,
                " 最新メッセージの先頭プレビュー（任意）。"));

// `total` counts matches over all pages and can exceed the length of `chats`.
constexpr auto CHATS_LIST_FORM = json::record_form<RagChatsListResponse>(
    {.name = "RagChatsListResponse", .module_path = DB_MODULE},
    json::field("chats", &RagChatsListResponse::chats, " チャット一覧。"),
    json::field("total", &RagChatsListResponse::total, " 総件数。"),
    json::field("has_more", &RagChatsListResponse::has_more,
                " 追加ページがあるか（簡易ページング用）。"));

// Both fields are optional: create_chat falls back to the default title and links no sources.
constexpr auto CREATE_CHAT_FORM = json::record_form<RagCreateChatRequest>(
    {.name = "RagCreateChatRequest", .module_path = DB_MODULE},
    json::field("title", &RagCreateChatRequest::title, " タイトル（未指定なら既定値）。"),
    json::field("source_ids", &RagCreateChatRequest::source_ids,
                " 初期で紐づけるソースID（未指定なら空）。"));

constexpr auto SEND_RESPONSE_FORM = json::record_form<RagSendMessageResponse>(
    {.name = "RagSendMessageResponse", .module_path = DB_MODULE},
    json::field("accepted_message", &RagSendMessageResponse::accepted_message,
                " 受理されたユーザーメッセージ（DBに永続化済み）"),
    json::field("assistant_message", &RagSendMessageResponse::assistant_message,
                " 非ストリーミングの場合は即時に生成・永続化されたアシスタントメッセージ"),
    json::field("stream_key", &RagSendMessageResponse::stream_key,
                " ストリーミング応答の識別子（クライアントが受信したメッセージをどの応答に紐づけ"
                "るかのキー）。非ストリーミングの場合は\n null。"));

constexpr auto MESSAGES_LIST_FORM = json::record_form<RagMessagesListResponse>(
    {.name = "RagMessagesListResponse", .module_path = DB_MODULE},
    json::field("messages", &RagMessagesListResponse::messages, " メッセージ一覧（時系列順）。"));

}  // namespace

// The macro must fit the header: the READ variant goes with the record that declares read_json,
// the WRITTEN variant with those that do not. Each form has to be defined above its line.
RZ_RAG_CHAT_WRITTEN_RECORD(RagChat, CHAT_FORM)
RZ_RAG_CHAT_WRITTEN_RECORD(RagChatListItem, CHAT_LIST_ITEM_FORM)
RZ_RAG_CHAT_WRITTEN_RECORD(RagChatsListResponse, CHATS_LIST_FORM)
RZ_RAG_CHAT_READ_RECORD(RagCreateChatRequest, CREATE_CHAT_FORM)
RZ_RAG_CHAT_WRITTEN_RECORD(RagSendMessageResponse, SEND_RESPONSE_FORM)
RZ_RAG_CHAT_WRITTEN_RECORD(RagMessagesListResponse, MESSAGES_LIST_FORM)

}  // namespace razuvod::app::rag_chat::db
