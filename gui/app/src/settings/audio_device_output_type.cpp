/*
 * Converts the output type of an audio device to and from JSON and describes it for the type
 * catalogue. Writing goes through one name table, while reading also takes an older spelling of
 * each name, so a value read in the old form is written back in the current one. The description
 * lists those older spellings as aliases and has to agree with read_json().
 */
#include "settings/audio_device_output_type.hpp"

#include <array>
#include <string>

#include "json/record_fields.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::app {

namespace {

// Indexed by the enumerator's numeric value, so the order must follow the enum: Text is 1 and
// gives the second name.
constexpr std::array<std::string_view, 2> OUTPUT_TYPE_NAMES = {"Audio", "Text"};
constexpr std::string_view MODULE_PATH = "razuvod_lib::setup";

json::NamedType define_output_type(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "AudioDeviceOutputType";
    entry.module_path = MODULE_PATH;
    entry.docs = " オーディオデバイスの出力タイプ";
    entry.location = json::SourceLocation::here();
    json::Enumeration body;
    // The aliases repeat what read_json() accepts; a spelling changed in one place must change in
    // the other.
    body.variants.push_back(json::Variant{.name = "Audio", .attributes = {.aliases = {"sound"}}});
    body.variants.push_back(json::Variant{.name = "Text", .attributes = {.aliases = {"text"}}});
    entry.body = std::move(body);
    return entry;
}

}  // namespace

std::string_view audio_device_output_type_name(AudioDeviceOutputType type) {
    return OUTPUT_TYPE_NAMES[static_cast<std::size_t>(type)];
}

void write_json(json::Writer& writer, AudioDeviceOutputType type) {
    writer.string(audio_device_output_type_name(type));
}

json::ReadResult<AudioDeviceOutputType> read_json(const json::Tree& value,
                                                  json::As<AudioDeviceOutputType>) {
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "variant identifier"));
    }
    // A reference into the tree, without a copy; the string check above is its precondition.
    const auto& name = value.get_ref<const std::string&>();
    if (name == "Audio" || name == "sound") {
        return AudioDeviceOutputType::Audio;
    }
    if (name == "Text" || name == "text") {
        return AudioDeviceOutputType::Text;
    }
    // The error is given the current names, not the older spellings.
    return std::unexpected(json::unknown_variant(name, OUTPUT_TYPE_NAMES));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<AudioDeviceOutputType>) {
    // The identity uses the same module path and name that define_output_type() puts in the entry.
    return catalogue.named(json::type_identity(MODULE_PATH, "AudioDeviceOutputType"),
                           &define_output_type);
}

}  // namespace razuvod::app
