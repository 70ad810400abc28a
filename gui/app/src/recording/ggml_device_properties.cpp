/*
 * Turns the engine's description of a compute device into the record the front-end exchanges. One
 * record form drives both the JSON writer and the type description, so the two stay in step.
 * Listing runs from engine infos through the preference sort and from_info into the answer.
 */
#include "recording/ggml_device_properties.hpp"

#include "ggml_util/device_selection.hpp"
#include "json/record_form.hpp"

namespace razuvod::app::setup {

namespace {

// Each field is named twice, as JSON key and as member, and no rename rule alters the keys, so
// changing a key here changes what the front-end sees.
constexpr auto DEVICE_PROPERTIES_FORM = json::record_form<GGMLDeviceProperties>(
    {.name = "GGMLDeviceProperties",
     .module_path = "razuvod_lib::setup",
     .docs = " GGMLデバイスのプロパティ\n\n この情報を元に、ggmlのデバイスを特定します。",
     .field_keys = json::RenameRule::None},
    json::field("name", &GGMLDeviceProperties::name, " GPUの名前"),
    json::field("backend", &GGMLDeviceProperties::backend, " 使用するバックエンド"),
    json::field("device_type", &GGMLDeviceProperties::device_type, " デバイスの種類"),
    json::field("same_name_index", &GGMLDeviceProperties::same_name_index,
                " 同名デバイスが存在する場合の区別用インデックス\n\n "
                "同名デバイス内でのインデックスを指定します。",
                {.type = json::primitive_type<json::Primitive::Usize>}));

}  // namespace

GGMLDeviceProperties GGMLDeviceProperties::from_info(const engine::GGMLDeviceInfo& info) {
    return {.name = info.name,
            .backend = info.backend,
            .device_type = info.device_type,
            .same_name_index = info.same_name_index};
}

json::TypeDescription GGMLDeviceProperties::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<DEVICE_PROPERTIES_FORM>(catalogue);
}

void write_json(json::Writer& writer, const GGMLDeviceProperties& properties) {
    json::write_record<DEVICE_PROPERTIES_FORM>(writer, properties);
}

// Two equal cards remain separate entries: name and backend match, while same_name_index is 0 for
// one and 1 for the other. The index is copied from the info rather than counted here, so sorting
// does not alter it.
std::vector<GGMLDeviceProperties> backend_list(std::vector<engine::GGMLDeviceInfo> devices) {
    std::vector<GGMLDeviceProperties> list;
    for (const auto& device : engine::sort_by_preferred_device(std::move(devices))) {
        list.push_back(GGMLDeviceProperties::from_info(device));
    }
    return list;
}

}  // namespace razuvod::app::setup
