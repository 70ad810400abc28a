// The status and device records as the front-end receives them. Every form is also pinned with
// the other records' in razuvod-engine/tests/engine/record_forms.golden.
#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "services/pipeline/audio_device_records.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"

namespace razuvod::engine {
namespace {

template <class T>
std::string json_text(const T& value) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, value);
    return out;
}

TEST(PipelineRecordsTest, JsonTexts) {
    EXPECT_EQ(json_text(AudioPipelineStatus::initial("Mic", 0)),
              R"({"name":"Mic","deviceId":0,"audioQueueLen":[{"secs":0,"nanos":0}],)"
              R"("nowVolume":0,"nowVolumeDb":-60,"noiseFloorDb":null,"noiseFloorPos":null,)"
              R"("isCapturing":false,"capturedLength":{"secs":0,"nanos":0},"isFinishing":false})");
    EXPECT_EQ(json_text(AudioDeviceType::Speaker), R"("Speaker")");
    EXPECT_EQ(
        json_text(AudioDeviceInfo{
            .name = "Built-in", .is_default = true, .device_type = AudioDeviceType::Microphone}),
        R"({"name":"Built-in","isDefault":true,"deviceType":"Microphone"})");
}

}  // namespace
}  // namespace razuvod::engine
