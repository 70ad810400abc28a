/*
 * Writes, reads and describes the front-end form of slot keys. One member table, KEY_VIEW_FORM,
 * drives the JSON writer, the JSON reader and the shared type definition, so the three agree on
 * member names. The templates are defined here and instantiated at the end for the tags that have
 * a ViewName.
 */
#include "engine/slot_key_view.hpp"

#include "json/record_form.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view SLOT_KEY_MODULE_PATH = "razuvod_engine::engine";

// The general template has no definition, so a view for a tag without its own specialization fails
// to compile.
template <class Tag>
struct ViewName;
template <>
struct ViewName<TranscriptInstanceKeyTag> {
    static constexpr std::string_view value = "TranscriptInstanceKeyView";
};
template <>
struct ViewName<TranscriptAudioPipelineKeyTag> {
    static constexpr std::string_view value = "TranscriptAudioPipelineKeyView";
};

// The members of every key view; their definition is the shared SlotMapKeyDefinition, which
// each view's definition carries as one flattened member.
template <class Tag>
constexpr auto KEY_VIEW_FORM = json::record_form<SlotKeyView<Tag>>(
    {.name = ViewName<Tag>::value,
     .module_path = SLOT_KEY_MODULE_PATH,
     .docs = " フロントエンド互換の SlotMap キー型",
     .field_keys = json::RenameRule::None,
     .array_form = json::ArrayForm::Refused,
     .location = detail::KEY_VIEW_DECLARED_AT},
    json::field("idx", &SlotKeyView<Tag>::idx, " スロットのインデックス"),
    json::field("version", &SlotKeyView<Tag>::version, " スロットのバージョン"));

// Takes its members from the transcript-instance form, but another tag's form would give the same
// ones, because idx and version do not depend on the tag.
json::NamedType define_slot_map_key(json::TypeCatalogue& catalogue) {
    return json::record_entry(
        {.name = "SlotMapKeyDefinition",
         .module_path = SLOT_KEY_MODULE_PATH,
         .docs = " SlotMap のキーを JSON 形式とフロントエンドの型定義で扱えるようにする汎用定義",
         .field_keys = json::RenameRule::None,
         .location = detail::KEY_VIEW_DECLARED_AT},
        json::record_field_entries<KEY_VIEW_FORM<TranscriptInstanceKeyTag>>(catalogue));
}

template <class Tag>
json::NamedType define_key_view(json::TypeCatalogue& catalogue) {
    // The wrapper member exists in the type definition alone. Without the flatten flag the
    // definition would nest the key under "inner", while write_json puts idx and version directly
    // into the object.
    json::Field inner = json::field_entry({.name = "inner", .docs = " SlotMap キーの内部値"},
                                          slot_map_key_definition(catalogue));
    inner.flatten = true;
    return json::record_entry(KEY_VIEW_FORM<Tag>.description, {std::move(inner)});
}

}  // namespace

template <class Tag>
void write_json(json::Writer& writer, const SlotKeyView<Tag>& view) {
    json::write_record<KEY_VIEW_FORM<Tag>>(writer, view);
}

template <class Tag>
json::ReadResult<SlotKeyView<Tag>> read_json(const json::Tree& value, json::As<SlotKeyView<Tag>>) {
    return json::read_record<KEY_VIEW_FORM<Tag>>(value);
}

template <class Tag>
json::TypeDescription SlotKeyView<Tag>::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(SLOT_KEY_MODULE_PATH, ViewName<Tag>::value),
                           &define_key_view<Tag>);
}

json::TypeDescription slot_map_key_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(SLOT_KEY_MODULE_PATH, "SlotMapKeyDefinition"),
                           &define_slot_map_key);
}

// The template bodies are visible in this file alone, so other files link against these
// instantiations. A further key view needs a ViewName, an instantiation of the struct and one each
// of write_json and read_json.
template struct SlotKeyView<TranscriptInstanceKeyTag>;
template struct SlotKeyView<TranscriptAudioPipelineKeyTag>;
template void write_json(json::Writer&, const TranscriptInstanceKeyView&);
template void write_json(json::Writer&, const TranscriptAudioPipelineKeyView&);
template json::ReadResult<TranscriptInstanceKeyView> read_json(const json::Tree&,
                                                               json::As<TranscriptInstanceKeyView>);
template json::ReadResult<TranscriptAudioPipelineKeyView> read_json(
    const json::Tree&, json::As<TranscriptAudioPipelineKeyView>);

}  // namespace razuvod::engine
