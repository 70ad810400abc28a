/*
 * Describes the audio device records once for three uses: JSON output, debug text and the type
 * catalogue. The record's three functions share one compile-time form, while the enumeration has a
 * hand-written catalogue entry and takes its text from the name function.
 */
#include "services/pipeline/audio_device_records.hpp"

#include "json/record_form.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

// Passed as a template argument below, so it must stay constexpr. A field added here reaches the
// JSON, the debug text and the catalogue entry together.
constexpr auto DEVICE_INFO_FORM = json::record_form<AudioDeviceInfo>(
    {.name = "AudioDeviceInfo",
     .module_path = TRANSCRIBE_PIPELINE_MODULE,
     .docs = " 現在パイプラインに紐づいている音声デバイスの情報です。"},
    json::field("name", &AudioDeviceInfo::name, " デバイスの表示名です。"),
    json::field("is_default", &AudioDeviceInfo::is_default,
                " OS 上の既定デバイスかどうかを表します。"),
    json::field("device_type", &AudioDeviceInfo::device_type, " デバイス種別です。"));

// The catalogue goes unused because the variants carry no data and so refer to no other type.
json::NamedType define_device_type(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "AudioDeviceType";
    entry.module_path = TRANSCRIBE_PIPELINE_MODULE;
    entry.docs = " 音声デバイスの種別を表します。\n 音声デバイスの種別";
    entry.location = json::SourceLocation::here();
    // These names must equal what audio_device_type_name returns, since write_json emits that text
    // and not this list.
    entry.body = json::Enumeration{
        .variants = {
            json::Variant{.name = "Speaker", .docs = " スピーカー（再生デバイス・ループバック）"},
            json::Variant{.name = "Microphone", .docs = " マイク（録音デバイス）"},
            json::Variant{.name = "File", .docs = " 音声ファイル入力"}}};
    return entry;
}

}  // namespace

void write_json(json::Writer& writer, AudioDeviceType type) {
    writer.string(audio_device_type_name(type));
}

// Appends the bare name without quotes, unlike the JSON form.
void write_debug(std::string& out, AudioDeviceType type) {
    out += audio_device_type_name(type);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AudioDeviceType>) {
    // The identity must carry the same module path and name as the entry that define_device_type
    // builds.
    return catalogue.named(json::type_identity(TRANSCRIBE_PIPELINE_MODULE, "AudioDeviceType"),
                           &define_device_type);
}

void write_json(json::Writer& writer, const AudioDeviceInfo& info) {
    json::write_record<DEVICE_INFO_FORM>(writer, info);
}

void write_debug(std::string& out, const AudioDeviceInfo& info) {
    json::write_record_debug<DEVICE_INFO_FORM>(out, info);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AudioDeviceInfo>) {
    return json::record_type_definition<DEVICE_INFO_FORM>(catalogue);
}

}  // namespace razuvod::engine
