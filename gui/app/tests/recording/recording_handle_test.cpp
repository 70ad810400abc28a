// The recording handle's own operations and the forwarding of transcription data.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "json/tree.hpp"
#include "recording/engine_struct.hpp"
#include "recording/transcript_data_send_handler.hpp"
#include "recording/unique_failed_models.hpp"

namespace razuvod::app {
namespace {

using models::AIModelType;

TEST(UniqueFailedModels, KeepsTheFirstOfEachInOrder) {
    const auto a = AIModelType::TranscribeHighPrecision;
    const auto b = AIModelType::TranscribeLightWeight;
    const auto c = AIModelType::LLMGptOss20b;
    // The third and fifth elements repeat a and b and are dropped. The result keeps the order of
    // first appearance, a, b, c, not the order of the enum; an empty list stays empty.
    EXPECT_EQ(unique_failed_models({a, b, a, c, b}), (std::vector<AIModelType>{a, b, c}));
    EXPECT_TRUE(unique_failed_models({}).empty());
}

TEST(AudioFileInput, ASecondFileReplacesTheFirst) {
    EngineStruct handle;
    handle.add_audio_file_input("/meetings/first.wav", AudioDeviceOutputType::Audio);
    // A name that is not UTF-8 is taken all the same.
    const std::filesystem::path second = "/meetings/\xff\xfe.wav";
    handle.add_audio_file_input(second, AudioDeviceOutputType::Text);
    EXPECT_EQ(handle.audio_files, std::vector<std::filesystem::path>{second});
    // The outer list has one entry per file and the inner one holds that file's outputs. Audio
    // went with the first file, so only Text is left.
    EXPECT_EQ(handle.audio_file_outputs,
              (std::vector<std::vector<AudioDeviceOutputType>>{{AudioDeviceOutputType::Text}}));
}

TEST(TranscriptDataSendHandler, EmitsTheCountTheKeyAndOnlyTheChangedIds) {
    auto sink = std::make_shared<RecordingEventSink>();
    // The handle shares the sink with the test, which later reads from it what was emitted.
    const AppHandle app{std::make_shared<ManagedState>(), sink};
    // The events are mounted on this handle before the handler gets to emit anything.
    events::events().mount(app);

    const engine::TranscriptInstanceKey key{engine::KeyData{3, 5}};
    TranscriptDataSendHandler handler(app, key);
    const engine::TranscriptDataV1 data{.id = 12, .device_id = 1};
    const std::vector<std::int64_t> changed = {4, 9};
    // The first argument is the count that goes out as "length".
    ASSERT_TRUE(handler.handle(12, data, changed).has_value());

    const auto emitted = sink->emitted();
    // One call makes one event. The check has to stop the test, since emitted[0] is read next.
    ASSERT_EQ(emitted.size(), 1U);
    EXPECT_EQ(emitted[0].name, "transcript-data-event");
    const json::Tree payload = json::Tree::parse(emitted[0].payload_json);
    EXPECT_EQ(payload["length"], 12);
    EXPECT_EQ(payload["key"], json::Tree({{"idx", 3}, {"version", 5}}));
    EXPECT_EQ(payload["data"]["id"], 12);
    // Only the ids passed as changed are sent, under a camelCase key.
    EXPECT_EQ(payload["changedTranscriptIds"], json::Tree({4, 9}));
}

}  // namespace
}  // namespace razuvod::app
