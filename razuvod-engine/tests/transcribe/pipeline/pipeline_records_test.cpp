// The status and device records as the front-end receives them: JSON texts and type entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcribe/pipeline/audio_device_records.hpp"
#include "transcribe/pipeline/audio_pipeline_status.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

template <class T>
std::string json_text(const T& value) {
    std::string out;
    json::Writer writer(out);
    // The overload of write_json is chosen by the type of value, so one helper serves the records
    // and the enumeration. The writer appends to out, which therefore has to outlive it.
    write_json(writer, value);
    return out;
}

TEST(PipelineRecordsTest, JsonTexts) {
    AudioPipelineStatus capturing = AudioPipelineStatus::initial("USB マイク", 2);
    // A duration is written as whole seconds plus the remaining nanoseconds: 1500 ms becomes secs
    // 1 and nanos 500000000, and 3 ns becomes secs 0 and nanos 3.
    capturing.audio_queue_len = {1500ms, 3ns};
    // The values set here have exact binary forms, so their JSON text is short and does not depend
    // on how a float is rounded.
    capturing.now_volume = 0.5f;
    capturing.now_volume_db = -30.0f;
    capturing.noise_floor_db = -72.5f;
    capturing.noise_floor_pos = 0.25f;
    capturing.is_capturing = true;

    // A fresh status has one queue entry of zero length, a volume of -60 dB and null for both
    // noise floor values, which stay unset until measured.
    EXPECT_EQ(json_text(AudioPipelineStatus::initial("Mic", 0)),
              R"({"name":"Mic","deviceId":0,"audioQueueLen":[{"secs":0,"nanos":0}],)"
              R"("nowVolume":0,"nowVolumeDb":-60,"noiseFloorDb":null,"noiseFloorPos":null,)"
              R"("isCapturing":false})");
    EXPECT_EQ(json_text(capturing),
              R"({"name":"USB マイク","deviceId":2,"audioQueueLen":[{"secs":1,"nanos":500000000},)"
              R"({"secs":0,"nanos":3}],"nowVolume":0.5,"nowVolumeDb":-30,"noiseFloorDb":-72.5,)"
              R"("noiseFloorPos":0.25,"isCapturing":true})");
    EXPECT_EQ(json_text(AudioDeviceType::Speaker), R"("Speaker")");
    EXPECT_EQ(
        json_text(AudioDeviceInfo{
            .name = "Built-in", .is_default = true, .device_type = AudioDeviceType::Microphone}),
        R"({"name":"Built-in","isDefault":true,"deviceType":"Microphone"})");
    // The debug text keeps the member names, such as is_default, where the JSON uses isDefault.
    EXPECT_EQ(json::debug_text(AudioDeviceInfo{.name = "f", .device_type = AudioDeviceType::File}),
              R"(AudioDeviceInfo { name: "f", is_default: false, device_type: File })");
}

TEST(PipelineRecordsTest, TypeEntriesUseTheJsonKeysAndVariantNames) {
    json::TypeCatalogue catalogue;
    // The two records register in different ways: the status through a static member, the device
    // through a free function chosen by the As tag.
    AudioPipelineStatus::type_definition(catalogue);
    type_definition(catalogue, json::As<AudioDeviceInfo>{});

    const struct {
        std::string name;
        std::string docs;
        std::vector<std::string> keys;
    } records[] = {
        {"AudioPipelineStatus",
         " 音声パイプラインの実行状態を UI 向けに要約したスナップショットです。",
         {"name", "deviceId", "audioQueueLen", "nowVolume", "nowVolumeDb", "noiseFloorDb",
          "noiseFloorPos", "isCapturing"}},
        {"AudioDeviceInfo",
         " 現在パイプラインに紐づいている音声デバイスの情報です。",
         {"name", "isDefault", "deviceType"}},
    };
    for (const auto& record : records) {
        const json::NamedType* entry =
            catalogue.find("razuvod_engine::transcribe::pipeline::" + record.name);
        ASSERT_NE(entry, nullptr) << record.name;
        EXPECT_EQ(entry->docs, record.docs);
        const auto& structure = std::get<json::Structure>(entry->body);
        EXPECT_EQ(structure.attributes.rename_all, json::RenameRule::CamelCase);
        std::vector<std::string> keys;
        for (const json::Field& field : structure.fields) {
            // The catalogue stores the field name and the renaming rule separately. Applying the
            // rule gives the key seen in JSON, for example is_default becomes isDefault, so this
            // list must agree with the texts in the test above.
            keys.push_back(json::json_key(field, structure.attributes.rename_all));
        }
        EXPECT_EQ(keys, record.keys);
    }

    // The test does not register this enumeration itself. Finding it shows that one of the two
    // calls above also enters the types its fields use.
    const json::NamedType* device_type =
        catalogue.find("razuvod_engine::transcribe::pipeline::AudioDeviceType");
    ASSERT_NE(device_type, nullptr);
    EXPECT_EQ(device_type->docs, " 音声デバイスの種別を表します。\n 音声デバイスの種別");
    std::vector<std::string> names;
    for (const json::Variant& variant : std::get<json::Enumeration>(device_type->body).variants) {
        // Unit variants carry no data, which matches the JSON form: a bare string such as
        // "Speaker".
        EXPECT_EQ(variant.shape, json::Shape::Unit);
        names.push_back(variant.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Speaker", "Microphone", "File"}));
}

}  // namespace
}  // namespace razuvod::engine
