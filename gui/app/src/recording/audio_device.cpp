/*
 * Converts an engine device into the front-end's record and describes and writes that record as
 * JSON, both from one form, so the described type and the written keys stay in step.
 */
#include "recording/audio_device.hpp"

#include "json/record_form.hpp"
#include "services/pipeline/audio_device_records.hpp"

namespace razuvod::app::setup {

namespace {

// Fields are listed by their C++ names; the keys come out in camel case, so "is_default" is
// written as "isDefault".
constexpr auto AUDIO_DEVICE_FORM = json::record_form<AudioDevice>(
    {.name = "AudioDevice",
     .module_path = "razuvod_lib::setup",
     .docs = " オーディオデバイスの情報"},
    json::field("name", &AudioDevice::name), json::field("is_default", &AudioDevice::is_default),
    json::field("device_type", &AudioDevice::device_type));

}  // namespace

// The device's format is left behind.
AudioDevice AudioDevice::from_device(const engine::AudioDevice& device) {
    return {
        .name = device.name, .is_default = device.is_default, .device_type = device.device_type};
}

json::TypeDescription AudioDevice::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<AUDIO_DEVICE_FORM>(catalogue);
}

void write_json(json::Writer& writer, const AudioDevice& device) {
    json::write_record<AUDIO_DEVICE_FORM>(writer, device);
}

}  // namespace razuvod::app::setup
