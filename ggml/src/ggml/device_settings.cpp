/*
 * Gives GGMLDeviceSettings its JSON, debug and type-description forms from one constant table of
 * fields. The four functions hand that table to the json record helpers as a template argument and
 * hold no logic of their own. A field left out of the table is therefore missing from all four
 * forms at once.
 */
#include "ggml/device_settings.hpp"

#include "json/record_form.hpp"

namespace razuvod::ggml {

namespace {

// The key strings are the JSON format itself: renaming one changes what is written and which key
// is looked for in settings already stored.
constexpr auto DEVICE_SETTINGS_FORM = json::record_form<GGMLDeviceSettings>(
    {.name = "GGMLDeviceSettings",
     .module_path = "ggml",
     .docs = " GGMLのデバイスの指定",
     .field_keys = json::RenameRule::None},
    json::field("name", &GGMLDeviceSettings::name, " デバイス名"),
    json::field("backend", &GGMLDeviceSettings::backend, " バックエンド"),
    json::field("same_name_index", &GGMLDeviceSettings::same_name_index,
                " 同じ名前とバックエンドのデバイスの中での番号",
                {.type = json::primitive_type<json::Primitive::Usize>}));

}  // namespace

json::TypeDescription GGMLDeviceSettings::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<DEVICE_SETTINGS_FORM>(catalogue);
}

void write_json(json::Writer& writer, const GGMLDeviceSettings& settings) {
    json::write_record<DEVICE_SETTINGS_FORM>(writer, settings);
}

json::ReadResult<GGMLDeviceSettings> read_json(const json::Tree& value,
                                               json::As<GGMLDeviceSettings>) {
    return json::read_record<DEVICE_SETTINGS_FORM>(value);
}

void write_debug(std::string& out, const GGMLDeviceSettings& settings) {
    json::write_record_debug<DEVICE_SETTINGS_FORM>(out, settings);
}

}  // namespace razuvod::ggml
