/*
 * Provides only the type descriptions of the two chat screen payloads, each built from a constexpr
 * record form. There is no write_json for them, so they do not meet EmittableUiEvent and a call of
 * events::emit with either one does not compile.
 */
#include "events/rag_chat_events.hpp"

#include "events/payload_forms.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::events {
namespace {

constexpr auto CHAT_LOADED_FORM = json::record_form<RagChatLoadedEvent>(
    {.name = RagChatLoadedEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " RAGチャット画面がロードされたときに発行されるイベント"},
    json::field("ready", &RagChatLoadedEvent::ready, " 準備完了フラグ"));

// The field names are described in camelCase, as "sourceId" and "sourceName", so the page has to
// send these keys.
constexpr auto SOURCE_DRAG_FORM = json::record_form<RagSourceDragEvent>(
    {.name = RagSourceDragEvent::TYPE_NAME,
     .module_path = EVENTS_MODULE,
     .docs = " RAGソースがドラッグされたときに発行されるイベント"},
    json::field("source_id", &RagSourceDragEvent::source_id, " ドラッグされたソースのID"),
    json::field("source_name", &RagSourceDragEvent::source_name, " ドラッグされたソースの名前"));

}  // namespace

json::TypeDescription RagChatLoadedEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<CHAT_LOADED_FORM>(catalogue);
}

json::TypeDescription RagSourceDragEvent::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SOURCE_DRAG_FORM>(catalogue);
}

}  // namespace razuvod::app::events
