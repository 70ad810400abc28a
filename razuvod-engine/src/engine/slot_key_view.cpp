#include "engine/slot_key_view.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "json/record_fields.hpp"
#include "json/scalar_readers.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view MODULE_PATH = "razuvod_engine::engine";
constexpr std::array<std::string_view, 2> KEYS = {"idx", "version"};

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

std::string identity_of(std::string_view name) {
    return std::string(MODULE_PATH) + "::" + std::string(name);
}

json::Field field(std::string_view name, std::string_view docs, json::TypeDescription type) {
    return json::Field{
        .name = std::string(name), .docs = std::string(docs), .type = std::move(type)};
}

json::NamedType named_structure(std::string_view name, std::string_view docs,
                                std::vector<json::Field> fields) {
    json::NamedType entry;
    entry.name = name;
    entry.module_path = MODULE_PATH;
    entry.docs = docs;
    entry.location = json::SourceLocation::here(detail::KEY_VIEW_DECLARED_AT);
    entry.body = json::Structure{.shape = json::Shape::Record, .fields = std::move(fields)};
    return entry;
}

json::NamedType define_slot_map_key(json::TypeCatalogue& /*catalogue*/) {
    return named_structure(
        "SlotMapKeyDefinition",
        " SlotMap のキーを JSON 形式とフロントエンドの型定義で扱えるようにする汎用定義",
        {field("idx", " スロットのインデックス", json::Primitive::U32),
         field("version", " スロットのバージョン", json::Primitive::U32)});
}

// The one definition of both key views; only the name differs.
json::NamedType key_view_definition(json::TypeCatalogue& catalogue, std::string_view name) {
    json::Field inner = field("inner", " SlotMap キーの内部値", slot_map_key_definition(catalogue));
    inner.flatten = true;
    return named_structure(name, " フロントエンド互換の SlotMap キー型", {std::move(inner)});
}

template <class Tag>
json::NamedType define_key_view(json::TypeCatalogue& catalogue) {
    return key_view_definition(catalogue, ViewName<Tag>::value);
}

json::ReadResult<KeyData> read_key_view(const json::Tree& value, std::string_view view_name) {
    const std::string expected = "struct " + std::string(view_name);
    const json::RecordFields fields =
        RZ_TRY(json::record_fields(value, expected, KEYS, json::ArrayForm::Refused));
    std::array<std::uint32_t, KEYS.size()> numbers{};
    for (std::size_t index = 0; index < KEYS.size(); ++index) {
        numbers[index] = RZ_TRY(json::read_u32(*RZ_TRY(fields.required(index))));
    }
    RZ_TRY(fields.finish());
    return KeyData{.idx = numbers[0], .version = numbers[1]};
}

}  // namespace

template <class Tag>
void SlotKeyView<Tag>::write_json(json::Writer& writer) const {
    writer.begin_object().key("idx").number(idx).key("version").number(version).end_object();
}

template <class Tag>
json::ReadResult<SlotKeyView<Tag>> SlotKeyView<Tag>::read_json(const json::Tree& value) {
    const KeyData key = RZ_TRY(read_key_view(value, ViewName<Tag>::value));
    return SlotKeyView{key.idx, key.version};
}

template <class Tag>
json::TypeDescription SlotKeyView<Tag>::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(identity_of(ViewName<Tag>::value), &define_key_view<Tag>);
}

json::TypeDescription slot_map_key_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(identity_of("SlotMapKeyDefinition"), &define_slot_map_key);
}

template struct SlotKeyView<TranscriptInstanceKeyTag>;
template struct SlotKeyView<TranscriptAudioPipelineKeyTag>;

}  // namespace razuvod::engine
