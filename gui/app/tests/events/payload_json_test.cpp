// The JSON texts of the payloads as the front-end receives them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error/command_error.hpp"
#include "error/error.hpp"
#include "events/device_connection_event.hpp"
#include "events/engine_events.hpp"
#include "events/ingest_progress_event.hpp"
#include "events/llm_events.hpp"
#include "events/model_events.hpp"
#include "events/proofread_events.hpp"
#include "events/transcript_events.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "json/writer.hpp"

namespace razuvod::app::events {
namespace {

using namespace std::chrono_literals;
using engine::TranscriptInstanceKeyView;
using models::AIModelType;

// Serialises event payloads and compares the result with literal JSON, so key order, key spelling,
// null for absent values and number format are all part of what is checked. Payloads go through
// json_of, which gives every call an empty string and a writer over it, and lets the payload's
// type select the write_json overload. The transcript events share one instance key and splice its
// text into their expectations with with_key, while the events that carry an error share one error
// and its text.
template <class T>
std::string json_of(const T& payload) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, payload);
    return out;
}

// Builds the error by the real conversion from an error stack, so the expected text also pins the
// type tag and the message that the conversion yields.
CommandError engine_not_initialized() {
    return convert_error_stack_to_command_error(
        ErrorStack::create(Error::engine_not_initialized()));
}

// Stands alone as the payload of EngineErrorEvent and is nested under an "error" key in the LLM
// failure and stream error events.
constexpr std::string_view ENGINE_NOT_INITIALIZED_JSON =
    R"({"type":"EngineNotInitialized","message":"Engine has not been initialized yet"})";

// The two numbers differ, so an index and a version written in each other's place would show.
const TranscriptInstanceKeyView KEY{3, 5};
constexpr std::string_view KEY_JSON = R"({"idx":3,"version":5})";

// Joins the text on both sides of the key without adding anything: the first part has to end with
// the colon and the second has to begin with the comma or the closing brace. For the state event
// the parts are {"instanceKey": and ,"state":"Transcribing"}.
std::string with_key(std::string_view before, std::string_view after) {
    return std::string(before) + std::string(KEY_JSON) + std::string(after);
}

// JSON has no form for this value, so the tests that use it expect null.
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

TEST(TranscriptPayloadJsonTest, WrappersAreWrittenAsTheirValueAlone) {
    // An event without a value still has a payload, the JSON null.
    EXPECT_EQ(json_of(TranscriptHistoryUpdatedEvent{}), "null");
    EXPECT_EQ(json_of(TranscriptSearchProgressEvent{""}), R"("")");
    EXPECT_EQ(json_of(TranscriptSearchProgressEvent{"検索中... (5/12)"}), "\"検索中... (5/12)\"");

    // These five types hold the same key and write the same text, so only the event name tells the
    // front-end which one it received.
    EXPECT_EQ(json_of(TranscriptInstanceTaskCompletedEvent{KEY}), KEY_JSON);
    EXPECT_EQ(json_of(TranscriptSummarizeStartEvent{KEY}), KEY_JSON);
    EXPECT_EQ(json_of(TranscriptSummarizeFinishedEvent{KEY}), KEY_JSON);
    EXPECT_EQ(json_of(TranscriptFinalSummarizeStartEvent{KEY}), KEY_JSON);
    EXPECT_EQ(json_of(TranscriptFinalSummarizeFinishedEvent{KEY}), KEY_JSON);

    // The not-a-number volume and the absent noise floor are set side by side because both come
    // out as null; a reader of the JSON cannot tell them apart. The finishing flag is left out to
    // show that it defaults to false.
    engine::AudioPipelineStatus status{.name = "mic",
                                       .device_id = 2,
                                       .audio_queue_len = {1500ms},
                                       .now_volume = 0.25f,
                                       .now_volume_db = NOT_A_NUMBER,
                                       .noise_floor_db = std::nullopt,
                                       .noise_floor_pos = 0.5f,
                                       .is_capturing = true,
                                       .captured_length = 65s};
    // A duration is split into whole seconds and the remaining nanoseconds: 1500 ms becomes 1 and
    // 500000000, and 65 s stays 65 and 0 with no minutes.
    EXPECT_EQ(json_of(TranscriptPipelineStatusEvent{status}),
              R"({"name":"mic","deviceId":2,"audioQueueLen":[{"secs":1,"nanos":500000000}],)"
              R"("nowVolume":0.25,"nowVolumeDb":null,"noiseFloorDb":null,"noiseFloorPos":0.5,)"
              R"("isCapturing":true,"capturedLength":{"secs":65,"nanos":0},"isFinishing":false})");
}

TEST(TranscriptPayloadJsonTest, ProofreadStatusKeepsAbsentValuesAsNullAndTheEtaAsADuration) {
    // Message, revision and estimate are left unset; their keys must still be written, as null, so
    // the object has the same keys in both halves of this test.
    TranscriptProofreadStatusEvent status{
        .instance_key = KEY, .transcription_id = -7, .status = engine::ProofreadStatus::Streaming};
    EXPECT_EQ(json_of(status),
              with_key(R"({"instanceKey":)", R"(,"transcriptionId":-7,"status":"Streaming",)"
                                             R"("message":null,"revisionId":null,"etaMs":null})"));

    status.message = "途中";
    status.revision_id = 9;
    // The key says milliseconds, but the value is written as a duration object: 2500 ms becomes 2
    // seconds and 500000000 nanoseconds, not the number 2500.
    status.eta_ms = 2500ms;
    EXPECT_EQ(json_of(status),
              with_key(R"({"instanceKey":)", R"(,"transcriptionId":-7,"status":"Streaming",)"
                                             R"("message":"途中","revisionId":9,)"
                                             R"("etaMs":{"secs":2,"nanos":500000000}})"));
}

TEST(TranscriptPayloadJsonTest, ProofreadDiffKeepsAbsentValuesAsNullAndWritesTheTimeInUtc) {
    // The first sequence number is 0 and must be written as 0, while the unset total beside it
    // becomes null. The empty replacement list becomes [] and not null.
    TranscriptProofreadDiffEvent diff{.instance_key = KEY,
                                      .revision_id = 4,
                                      .sequence = 0,
                                      .diff = {.transcription_id = 11, .replaces = {}}};
    EXPECT_EQ(json_of(diff),
              with_key(R"({"instanceKey":)",
                       R"(,"revisionId":4,"sequence":0,"totalSequences":null,"isFinal":null,)"
                       R"("baseTextKind":null,"diff":{"transcriptionId":11,"replaces":[]},)"
                       R"("generatedAt":null})"));

    diff.total_sequences = 2;
    // False is a value of its own here: it is written as false, whereas the unset flag above was
    // written as null.
    diff.is_final = false;
    diff.base_text_kind = engine::BaseTextKind::Current;
    // 2024-02-29T23:59:58Z, a whole second.
    diff.generated_at = json::UtcTime(1'709'251'198s);
    // A whole second is written without a fraction, and the trailing Z marks UTC.
    EXPECT_EQ(json_of(diff),
              with_key(R"({"instanceKey":)",
                       R"(,"revisionId":4,"sequence":0,"totalSequences":2,"isFinal":false,)"
                       R"("baseTextKind":"Current","diff":{"transcriptionId":11,"replaces":[]},)"
                       R"("generatedAt":"2024-02-29T23:59:58Z"})"));
}

TEST(TranscriptPayloadJsonTest, DisconnectedAndReconnectedNameTheirKeysByTheirOwnRules) {
    // One device serves both variants, so the two expected texts differ only in what the variants
    // themselves add.
    const engine::AudioDeviceInfo device{
        .name = "USB", .is_default = false, .device_type = engine::AudioDeviceType::Microphone};
    constexpr std::string_view DEVICE_JSON =
        R"({"name":"USB","isDefault":false,"deviceType":"Microphone"})";
    // The variant's name is the single key of an outer object that holds its fields. This variant
    // writes deviceInfo in camel case and also carries the instance key.
    EXPECT_EQ(json_of(TranscriptDeviceConnectionEvent{
                  {DeviceConnection::Disconnected{.id = 4, .key = {0, 1}, .device_info = device}}}),
              R"({"Disconnected":{"id":4,"key":{"idx":0,"version":1},"deviceInfo":)" +
                  std::string(DEVICE_JSON) + "}}");
    // This variant keeps device_info with an underscore and has no instance key. The front-end
    // reads both spellings, so making them alike would break one of them.
    EXPECT_EQ(json_of(TranscriptDeviceConnectionEvent{
                  {DeviceConnection::Reconnected{.id = 4, .device_info = device}}}),
              R"({"Reconnected":{"id":4,"device_info":)" + std::string(DEVICE_JSON) + "}}");
}

TEST(TranscriptPayloadJsonTest, RecordEventsWriteEveryKeyInOrder) {
    // The data record is left at its defaults, yet all its keys are written: zeros for numbers, []
    // for lists and null for absent values.
    EXPECT_EQ(json_of(TranscriptDataEvent{.length = 1, .key = KEY}),
              with_key(R"({"length":1,"key":)",
                       R"(,"data":{"id":0,"deviceId":0,"embedding":null,"speaker":[],)"
                       R"("transcript":[],"embeddingId":null,"lang":null},)"
                       R"("changedTranscriptIds":[]})"));
    // Only the tail is compared, since the rest was checked just above. The ids go in as 2, 1 and
    // must come out in that order, not sorted.
    EXPECT_EQ(
        json_of(TranscriptDataEvent{.length = 3, .key = KEY, .changed_transcript_ids = {2, 1}})
            .ends_with(R"("changedTranscriptIds":[2,1]})"),
        true);

    EXPECT_EQ(json_of(TranscriptInstanceStateEvent{
                  .instance_key = KEY, .state = engine::TranscriptInstanceState::Transcribing}),
              with_key(R"({"instanceKey":)", R"(,"state":"Transcribing"})"));

    // A floating-point value without a fraction is written without a decimal point, so 0.0 becomes
    // 0 while 60.5 keeps its half.
    EXPECT_EQ(json_of(TranscriptSummaryEvent{.instance_key = KEY,
                                             .summary = {.id = 1,
                                                         .time = 1000,
                                                         .summary = "要約",
                                                         .global_start = 0.0,
                                                         .global_end = 60.5,
                                                         .is_final = true}}),
              with_key(R"({"instanceKey":)",
                       R"(,"summary":{"id":1,"time":1000,"summary":"要約","globalStart":0,)"
                       R"("globalEnd":60.5,"isFinal":true}})"));

    // The variant's kind is written under the key "type" and in lower case, while the language and
    // the status keep their capital. The model name and version are unset and so become null.
    EXPECT_EQ(
        json_of(TranscriptVariantTextAddedEvent{
            .instance_key = KEY,
            .transcription_id = 8,
            .variant = {.variant_type = engine::TextVariantType::Translate,
                        .lang = engine::Language::English,
                        .text = "hello"},
            .status = TranslationStatus::Reset}),
        with_key(R"({"instanceKey":)",
                 R"(,"transcriptionId":8,"variant":{"type":"translate","lang":"English",)"
                 R"("text":"hello","modelName":null,"modelVersion":null},"status":"Reset"})"));
}

TEST(TranscriptPayloadJsonTest, LlmFailureNamesTheTaskThatStopped) {
    // Each kind is paired with its spelling by hand, so a renamed or swapped value fails even
    // though the three payloads are otherwise the same.
    const std::pair<TranscriptLlmTaskKind, std::string_view> tasks[] = {
        {TranscriptLlmTaskKind::Summarize, "Summarize"},
        {TranscriptLlmTaskKind::Proofread, "Proofread"},
        {TranscriptLlmTaskKind::Translate, "Translate"},
    };
    for (const auto& [task, name] : tasks) {
        EXPECT_EQ(
            json_of(TranscriptLlmFailureEvent{.instance_key = KEY,
                                              .failed_task = task,
                                              .model = AIModelType::LLMQwen3_4BInstruct2507,
                                              .error = engine_not_initialized()}),
            with_key(R"({"instanceKey":)", R"(,"failedTask":")" + std::string(name) +
                                               R"(","model":"LLMQwen3_4BInstruct2507",)"
                                               R"("error":)" +
                                               std::string(ENGINE_NOT_INITIALIZED_JSON) + "}"));
    }
}

TEST(EnginePayloadJsonTest, WrappersAreWrittenAsTheirValueAlone) {
    // The error object is the whole payload, with no key around it.
    EXPECT_EQ(json_of(EngineErrorEvent{engine_not_initialized()}), ENGINE_NOT_INITIALIZED_JSON);
    EXPECT_EQ(json_of(TranscriberEvent{TranscriberStatus::Transcribing}), R"("Transcribing")");

    engine::TranscriberState state;
    // Starting from a new state, one call sets both waiting numbers: the count becomes 3 and the
    // duration 2.5 s, written as 2 seconds and 500000000 nanoseconds.
    state.add_waiting(3, 2500ms);
    state.is_transcribing = true;
    EXPECT_EQ(json_of(TranscriberStateEvent{state}),
              R"({"waitingCount":3,"waitingDuration":{"secs":2,"nanos":500000000},)"
              R"("isTranscribing":true})");
}

TEST(LlmPayloadJsonTest, StateAndStreamEvents) {
    // The state is an object with a type tag rather than a bare string, even when it has nothing
    // more to say.
    EXPECT_EQ(json_of(LLMStateEvent{AIModelType::LLMGptOss20b, engine::llm::LLMState::NotStarted}),
              R"({"model":"LLMGptOss20b","state":{"type":"NotStarted"}})");
    // The leading space belongs to the streamed text and must survive; trimming it would run words
    // together when the pieces are joined.
    EXPECT_EQ(json_of(LLMStreamEvent{.stream_key = "k1", .choice = " 次"}),
              R"({"streamKey":"k1","choice":" 次"})");
    // The end event carries only the key, which is what ties it to the stream events before it.
    EXPECT_EQ(json_of(LLMStreamEndEvent{.stream_key = "k1"}), R"({"streamKey":"k1"})");
    EXPECT_EQ(json_of(LLMStreamErrorEvent{.stream_key = "k1", .error = engine_not_initialized()}),
              R"({"streamKey":"k1","error":)" + std::string(ENGINE_NOT_INITIALIZED_JSON) + "}");
}

TEST(LlmPayloadJsonTest, ProcessLogStateIsOneObjectTaggedByType) {
    // Fixes the model so that the cases below differ in the state alone. The state is taken by
    // value and moved into the event.
    const auto with_state = [](LLMProcessLogState state) {
        return json_of(LLMProcessLogStateEvent{AIModelType::LLMLightWeightJa, std::move(state)});
    };
    // A plain process state writes nothing besides its tag.
    EXPECT_EQ(with_state({engine::llm::LLMState::Ready}),
              R"({"model":"LLMLightWeightJa","state":{"type":"Ready"}})");
    // The usage fields stand beside the tag in the same object, not in an object nested under it.
    // An empty device list is written as [].
    EXPECT_EQ(with_state({LLMProcessResourceUsage{
                  .cpu_memory_used = 1024, .cpu_usage = 12.5f, .ggml_devices = {}}}),
              R"({"model":"LLMLightWeightJa","state":{"type":"ResourceUsage",)"
              R"("cpuMemoryUsed":1024,"cpuUsage":12.5,"ggmlDevices":[]}})");
    // Zero memory in use is a real value and stays 0, while a usage that is not a number becomes
    // null. The device fills all its fields with differing values, so a mixed-up pair would show.
    EXPECT_EQ(with_state({LLMProcessResourceUsage{
                  .cpu_memory_used = 0,
                  .cpu_usage = NOT_A_NUMBER,
                  .ggml_devices = {{.ggml_device_index = 1,
                                    .name = "Vulkan0",
                                    .backend = ggml::Backend::Vulkan,
                                    .device_type = ggml::GGMLDeviceType::DiscreteGpu,
                                    .memory_total = 8,
                                    .memory_used = 3}}}}),
              R"({"model":"LLMLightWeightJa","state":{"type":"ResourceUsage",)"
              R"("cpuMemoryUsed":0,"cpuUsage":null,"ggmlDevices":[{"ggmlDeviceIndex":1,)"
              R"("name":"Vulkan0","backend":"Vulkan","deviceType":"DiscreteGpu",)"
              R"("memoryTotal":8,"memoryUsed":3}]}})");
}

TEST(ModelPayloadJsonTest, AbsentValuesAreNullAndNonFiniteProgressIsNull) {
    // The reason is unset, as for a run that ended without an error, and its key is still written.
    EXPECT_EQ(json_of(BenchMicrobenchCompletedEvent{.kind = MicrobenchKind::Llm,
                                                    .completion = MicrobenchCompletion::Cancelled}),
              R"({"kind":"Llm","completion":"Cancelled","reason":null})");
    EXPECT_EQ(json_of(BenchMicrobenchCompletedEvent{.kind = MicrobenchKind::Whisper,
                                                    .completion = MicrobenchCompletion::Error,
                                                    .reason = "no device"}),
              R"({"kind":"Whisper","completion":"Error","reason":"no device"})");

    // An unset model type becomes null, but an unset progress is the number 0, because that field
    // is a plain float with a default.
    EXPECT_EQ(json_of(CheckAiModelHashEvent{.status = CheckAiModelHashStatus::Success}),
              R"({"status":"Success","modelType":null,"progress":0})");
    EXPECT_EQ(json_of(CheckAiModelHashEvent{.status = CheckAiModelHashStatus::Progressing,
                                            .model_type = AIModelType::TranscribeLightWeight,
                                            .progress = 0.5f}),
              R"({"status":"Progressing","modelType":"TranscribeLightWeight","progress":0.5})");

    // A download whose total size is 0: received / total is not a number, or infinite.
    const float zero_total = 0.0f;
    // The two values reach the two cases: 0 / 0 is not a number and 1 / 0 is infinite. Both must
    // end as null, or the text would not be valid JSON.
    for (const float received : {0.0f, 1.0f}) {
        EXPECT_EQ(json_of(DownloadProgressEvent{.file = "model.bin",
                                                .progress_str = "0 MiB / 0 MiB",
                                                .progress = received / zero_total}),
                  R"({"file":"model.bin","progressStr":"0 MiB / 0 MiB","progress":null,)"
                  R"("isFinished":false})");
    }
    // A full progress of 1.0 is written as 1. The unset texts are empty strings here, not null as
    // the optional fields are.
    EXPECT_EQ(json_of(DownloadProgressEvent{.progress = 1.0f, .is_finished = true}),
              R"({"file":"","progressStr":"","progress":1,"isFinished":true})");
}

TEST(RagPayloadJsonTest, IngestProgressWritesThePhaseInLowerCase) {
    // A default event is already complete: it begins in the enumerating phase with both counts at
    // 0.
    EXPECT_EQ(json_of(rag::RagIngestProgressEvent{}),
              R"({"total":0,"done":0,"sourceId":null,"path":null,"phase":"enumerating"})");
    // The source id is signed, and the slashes of the path are written without a backslash.
    EXPECT_EQ(json_of(rag::RagIngestProgressEvent{.total = 12,
                                                  .done = 12,
                                                  .source_id = -3,
                                                  .path = "/data/docs",
                                                  .phase = rag::RagIngestPhase::Done}),
              R"({"total":12,"done":12,"sourceId":-3,"path":"/data/docs","phase":"done"})");
}

}  // namespace
}  // namespace razuvod::app::events
