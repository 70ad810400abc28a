/*
 * Gives the two notification enums their text form and describes that form to the JSON type
 * catalogue. An enum value indexes a table of names, and write_json writes the name found there as
 * a JSON string. The type_definition overloads hand the catalogue an identity and a function that
 * builds the matching string union.
 */
#include "engine/notification_center/notification_type.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view NOTIFICATION_TYPE_MODULE_PATH =
    "razuvod_engine::engine::notification_center";

// Indexed by the enum's numeric value, so the order must follow ProofreadStatus: Final is 2 and
// finds "Final". A new enumerator needs its entry here and in define_proofread_status.
constexpr std::array<std::string_view, 4> PROOFREAD_STATUS_NAMES = {"Idle", "Streaming", "Final",
                                                                    "Error"};
constexpr std::array<std::string_view, 2> BASE_TEXT_KIND_NAMES = {"Original", "Current"};

json::NamedType string_union(std::string_view name, std::string_view docs,
                             std::vector<json::Variant> values) {
    json::NamedType entry;
    entry.name = name;
    entry.module_path = NOTIFICATION_TYPE_MODULE_PATH;
    entry.docs = docs;
    entry.location = json::SourceLocation::here();
    entry.body = json::Enumeration{.variants = std::move(values)};
    return entry;
}

// The variant names are spelled a second time here and must equal PROOFREAD_STATUS_NAMES, because
// write_json takes its output from that table while this describes it.
json::NamedType define_proofread_status(json::TypeCatalogue& /*catalogue*/) {
    return string_union("ProofreadStatus", " 校正の進捗状態",
                        {json::Variant{.name = "Idle", .docs = " 結果待ち"},
                         json::Variant{.name = "Streaming", .docs = " ストリーミング中"},
                         json::Variant{.name = "Final", .docs = " 完了"},
                         json::Variant{.name = "Error", .docs = " エラー"}});
}

json::NamedType define_base_text_kind(json::TypeCatalogue& /*catalogue*/) {
    return string_union("BaseTextKind", " 校正差分の基準テキスト種別",
                        {json::Variant{.name = "Original", .docs = " 原文"},
                         json::Variant{.name = "Current", .docs = " 編集後などの最新テキスト"}});
}

}  // namespace

// The index is not checked, so the status must be one of the declared enumerators.
std::string_view proofread_status_name(ProofreadStatus status) {
    return PROOFREAD_STATUS_NAMES[static_cast<std::size_t>(status)];
}

std::string_view base_text_kind_name(BaseTextKind kind) {
    return BASE_TEXT_KIND_NAMES[static_cast<std::size_t>(kind)];
}

void write_json(json::Writer& writer, ProofreadStatus status) {
    writer.string(proofread_status_name(status));
}

void write_json(json::Writer& writer, BaseTextKind kind) {
    writer.string(base_text_kind_name(kind));
}

// The name in the identity has to match the one define_proofread_status puts in its entry.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<ProofreadStatus>) {
    return catalogue.named(json::type_identity(NOTIFICATION_TYPE_MODULE_PATH, "ProofreadStatus"),
                           &define_proofread_status);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<BaseTextKind>) {
    return catalogue.named(json::type_identity(NOTIFICATION_TYPE_MODULE_PATH, "BaseTextKind"),
                           &define_base_text_kind);
}

}  // namespace razuvod::engine
