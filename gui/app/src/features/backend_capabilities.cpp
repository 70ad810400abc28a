/*
 * Reports which optional commands this build has, using one record form for both the type
 * description and the written JSON, so the key names cannot drift apart between the two.
 */
#include "features/backend_capabilities.hpp"

#include "json/record_form.hpp"

namespace razuvod::app::capabilities {
namespace {

constexpr auto BACKEND_CAPABILITIES_FORM = json::record_form<BackendCapabilities>(
    {.name = "BackendCapabilities",
     .module_path = "razuvod_lib::capabilities",
     .docs =
         " バックエンド（このプログラム）が実装している機能を表します。\n"
         " フロントエンドはこれを見て、ビルドに含まれない機能の実装を呼び出さないようにします。"},
    json::field("rag", &BackendCapabilities::rag,
                " RAG 機能（RAGコマンド群の実装がこのバイナリに含まれるか）"));

}  // namespace

BackendCapabilities BackendCapabilities::of_this_build() {
    // A constant, not a runtime check; the member's own default is false, so a default-constructed
    // value reports the opposite.
    return {.rag = true};
}

json::TypeDescription BackendCapabilities::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<BACKEND_CAPABILITIES_FORM>(catalogue);
}

void write_json(json::Writer& writer, const BackendCapabilities& capabilities) {
    json::write_record<BACKEND_CAPABILITIES_FORM>(writer, capabilities);
}

}  // namespace razuvod::app::capabilities
