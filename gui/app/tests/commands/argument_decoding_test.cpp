/*
 * Pins down how command arguments are decoded from a call's payload and which answer a caller gets
 * when decoding fails. The fixture registers managed values, with their files in a temporary
 * directory, on a headless host, and lists of cases go through call, which invokes the command and
 * waits for the answer. A rejected argument gives a JSON string and a failure after decoding gives
 * an object, so an answer also shows how far the call came. Other tests send bytes, read a record
 * without a command, and run a row defined here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "call_recorder.hpp"
#include "commands/command_table.hpp"
#include "commands/wrapper.hpp"
#include "ggml/device_settings.hpp"
#include "host/headless_host.hpp"
#include "json/tree.hpp"
#include "log/testing/log_capture.hpp"
#include "rag/rag_chat_db.hpp"
#include "rag_chat/db/schema.hpp"
#include "recording/engine_struct.hpp"
#include "settings/managed_settings.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/history/history_state.hpp"

namespace razuvod::app::commands {
namespace {

using testing::call;
using testing::CallRecorder;
using testing::rejected;

// What a body not built yet answers once the arguments decoded.
Answer pending(std::string_view command, std::string_view owner) {
    // This text fills the details member and also ends the message. For pending_example and
    // retrieval chat it reads "pending_example: retrieval chat is not built yet".
    const std::string details = fmt::format("{}: {} is not built yet", command, owner);
    return {false, nlohmann::json{{"type", "FeatureNotEnabled"},
                                  {"details", details},
                                  {"message", "Feature is not enabled: " + details}}
                       .dump()};
}

// What a settings setter answers once its arguments decoded and the file is written.
const Answer WRITTEN{true, "null"};

// What a source command answers once its arguments decoded, without the ingestion jobs the
// window's set-up registers.
const Answer NO_SOURCE_JOBS{false, nlohmann::json{{"type", "NotInitialized"},
                                                  {"details", "SourceJobs"},
                                                  {"message", "Not initialized: SourceJobs"}}
                                       .dump()};

// The chat list of an empty chat database.
constexpr const char* NO_CHATS = R"({"chats":[],"total":0,"hasMore":false})";

// The key and command are quoted in front of the reason, as in "invalid args `title` for command
// `rag_chats_set_title`: ...". The reason is passed unescaped, because rejected turns the whole
// message into a JSON string and escapes its quotes.
Answer invalid(std::string_view key, std::string_view command, std::string_view reason) {
    return rejected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

// The payload is JSON text that call parses, so it must be valid JSON even when the command is
// meant to reject it. The expected answer includes the resolved flag.
struct Case {
    const char* command;
    const char* payload;
    Answer expected;
};

// GoogleTest builds a new fixture for each TEST_F, so tests don't share a host or directory. The
// cases within one list do share them.
class ArgumentDecoding : public log::testing::LogCaptureTest {
  protected:
    // The wired rows look up their managed values before they decode arguments.
    ArgumentDecoding() {
        // The settings file lies in the temporary directory, so setters that answer WRITTEN leave
        // real settings alone. The path is set before the settings are moved away.
        app::EngineSettings settings;
        settings.settings_path = data_dir_.path() / "settings.json";
        host_.state().manage(std::make_shared<ManagedSettings>(std::move(settings)));
        auto features = std::make_shared<develop_features::ManagedDevelopFeatures>();
        features->folder = data_dir_.path();
        host_.state().manage(std::move(features));
        // No engine is set up here, which is why a well-formed key for
        // transcript_instance_is_alive ends in EngineNotInitialized instead of an argument
        // rejection.
        host_.state().manage(std::make_shared<ManagedEngineState>());
        engine::TranscriptManager history = test_support::ok(engine::TranscriptManager::create(
            {.transcripts_dir = data_dir_.path(),
             .history_db_path = data_dir_.path() / "history.db"}));
        host_.state().manage(std::make_shared<transcript::HistoryState>(
            std::move(history), [](const std::filesystem::path&) -> Result<void> { return {}; }));
        rag::RagChatDb chats{std::make_shared<const std::filesystem::path>(data_dir_.path() /
                                                                           "rag_chat.db")};
        // The schema is created before chats is moved into the managed value, so rag_chats_list
        // finds its tables and can answer with an empty list.
        auto connection = test_support::ok(chats.open());
        test_support::ok(rag_chat::db::migrate_rag_chat_db(connection));
        host_.state().manage(std::make_shared<rag::RagChatDb>(std::move(chats)));
    }

    void expect_answers(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const Answer answer = call(host_, c.command, c.payload);
            // Resolved answers and string rejections are compared as exact text together with the
            // flag. The flags are tested first, so the answer is parsed only when both sides are
            // failures.
            if (answer.resolved || c.expected.resolved ||
                !nlohmann::json::parse(answer.json).is_object()) {
                EXPECT_EQ(answer, c.expected) << c.command << " " << c.payload;
            } else {
                // Comparing parsed objects ignores member order. The expected EngineNotInitialized
                // text puts type before message, while nlohmann::json sorts keys by default when
                // it dumps.
                EXPECT_EQ(nlohmann::json::parse(answer.json),
                          nlohmann::json::parse(c.expected.json))
                    << c.command << " " << c.payload;
            }
        }
    }

    // Declared before host_, so it is built first and destroyed last, and the directory still
    // exists while host_ is torn down.
    test_support::TempDir data_dir_;
    HeadlessHost host_{command_table()};
};

// These names are used both to make the call and to build the expected message, which quotes the
// command.
constexpr const char* SET_LLAMA = "settings_set_llama_cpp_gpu_device_info";
constexpr const char* SET_WHISPER = "settings_set_whisper_cpp_gpu_device_info";
constexpr const char* ADD_MODEL = "dev_features_add_local_transcription_model";

// A resolved answer means that decoding passed and the body ran, even when the answer is null. In
// a list the reason describes the bad element while the key stays that of the argument: [1, "2"]
// is rejected under groupIds because the string "2" is not an i64.
TEST_F(ArgumentDecoding, ArgumentsAreFoundByKeyInDeclarationOrder) {
    expect_answers({
        // Without arguments any object is accepted, members or not.
        {"rag_sources_create_meeting_record_collection", "{}", NO_SOURCE_JOBS},
        {"rag_sources_create_meeting_record_collection", R"({"device": 1})", NO_SOURCE_JOBS},
        // Optional arguments may be missing or null.
        {"rag_chats_list", "{}", {true, NO_CHATS}},
        {"rag_chats_list", R"({"search": null, "limit": 5, "offset": null})", {true, NO_CHATS}},
        {"transcript_search_transcript_content", R"({"searchTerm": " "})", {true, "[]"}},
        {"transcript_search_transcript_content",
         R"({"searchTerm": " ", "maxResults": null})",
         {true, "[]"}},
        // The first missing required key in declaration order.
        {"rag_chats_set_title", "{}",
         invalid("chatId", "rag_chats_set_title",
                 "command rag_chats_set_title missing required key chatId")},
        {"rag_chats_set_title", R"({"chatId": 1})",
         invalid("title", "rag_chats_set_title",
                 "command rag_chats_set_title missing required key title")},
        {"settings_set_dev_mode", "{}",
         invalid("devMode", "settings_set_dev_mode",
                 "command settings_set_dev_mode missing required key devMode")},
        // Null for a required argument goes to the type's reader; the rejection is a string
        // even for a command whose body can answer a CommandError.
        {"settings_set_dev_mode", R"({"devMode": null})",
         invalid("devMode", "settings_set_dev_mode", "invalid type: null, expected a boolean")},
        {"settings_set_dev_mode", R"({"devMode": "true"})",
         invalid("devMode", "settings_set_dev_mode",
                 R"(invalid type: string "true", expected a boolean)")},
        {"settings_set_dev_mode", R"({"devMode": true})", WRITTEN},
        {"model_is_vision_capable", R"({"modelType": "NoSuchModel"})",
         invalid("modelType", "model_is_vision_capable", "Matching variant not found")},
        {"model_is_vision_capable", R"({"modelType": "TranscribeLightWeight"})",
         Answer{true, "false"}},
        {"model_is_vision_capable", R"({"modelType": "Gemma4_E2B_IT"})", Answer{true, "true"}},
        {"model_get_download_unavailable_reason", R"({"modelType": "LLMQwen3_1_7B"})",
         Answer{true, "null"}},
        {"model_get_download_unavailable_reason", R"({"modelType": "TranscribeParakeetJa"})",
         Answer{
             true,
             R"json("Model has no download address: TranscribeParakeetJa (676821f9_avx2.bin)")json"}},
        {"model_get_download_size", R"({"modelType": "LLMQwen3_1_7B"})",
         Answer{true, "1132952128"}},
        {"model_get_download_size", R"({"modelType": "TranscribeParakeetJa"})",
         Answer{true, "null"}},
        {"set_reconnect_target_device", R"({"device": 1.5})",
         invalid("device", "set_reconnect_target_device",
                 "invalid type: floating point `1.5`, expected usize")},
        {"transcript_get_glossary_terms_by_group", R"({"groupIds": [1, "2"]})",
         invalid("groupIds", "transcript_get_glossary_terms_by_group",
                 R"(invalid type: string "2", expected i64)")},
        // A key view is read only from its object.
        {"transcript_instance_is_alive", R"({"key": [1, 2]})",
         invalid("key", "transcript_instance_is_alive",
                 "invalid type: sequence, expected struct TranscriptInstanceKeyView")},
        {"transcript_instance_is_alive",
         R"({"key": {"idx": 1, "version": 2}})",
         {false,
          R"({"type":"EngineNotInitialized","message":"Engine has not been initialized yet"})"}},
    });
}

TEST_F(ArgumentDecoding, ABytePayloadIsRejectedForTheFirstArgument) {
    CallRecorder recorder;
    // call takes only JSON text, so the bytes go to the host directly and a recorder collects the
    // answer.
    host_.invoke("settings_set_dev_mode", Payload::from_bytes({1, 2, 3}), recorder.resolver());
    const auto answers = recorder.wait_for(1);
    // wait_for also returns when its time runs out, so the size must be asserted before answers[0]
    // is read.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], invalid("devMode", "settings_set_dev_mode",
                                  "command settings_set_dev_mode expected a value for key "
                                  "devMode but the IPC call used a bytes payload"));
}

// deviceInfo may be missing or null for the llama setter, while model is required, so its null
// reaches the record reader and is refused. The array form is positional: name, backend,
// same_name_index.
TEST_F(ArgumentDecoding, RecordArgumentsAreReadAsObjectsOrArrays) {
    const char* llama = SET_LLAMA;
    const char* whisper = SET_WHISPER;
    // Elements are read before a surplus is reported: ["GPU", "Vulkan", -1, 9] fails on -1, and
    // with 0 in its place it fails on length 4. 1e2 counts as floating point although its value is
    // whole, so it is refused for u64. A backend is either a string or an object with one key and
    // null, so {"Cpu": 0} fails on the 0.
    expect_answers({
        {llama, "{}", WRITTEN},
        {llama, R"({"deviceInfo": null})", WRITTEN},
        {llama, R"({"deviceInfo": ["GPU", "Metal", 0]})", WRITTEN},
        {llama, R"({"deviceInfo": {"same_name_index": 0, "backend": {"Cpu": null}, "name": "c"}})",
         WRITTEN},
        {llama, R"({"deviceInfo": "GPU"})",
         invalid("deviceInfo", llama,
                 R"(invalid type: string "GPU", expected struct GGMLDeviceSettings)")},
        {whisper, R"({"deviceInfo": ["GPU", "Vulkan"]})",
         invalid("deviceInfo", whisper,
                 "invalid length 2, expected struct GGMLDeviceSettings with 3 elements")},
        {whisper, R"({"deviceInfo": {"name": "GPU", "backend": "Vulkan"}})",
         invalid("deviceInfo", whisper, "missing field `same_name_index`")},
        {whisper, R"({"deviceInfo": ["GPU", "Vulkan", -1, 9]})",
         invalid("deviceInfo", whisper, "invalid value: integer `-1`, expected u64")},
        {whisper, R"({"deviceInfo": ["GPU", "Vulkan", 0, 9]})",
         invalid("deviceInfo", whisper, "invalid length 4, expected fewer elements in array")},
        {whisper, R"({"deviceInfo": ["GPU", "Vulkan", 1e2]})",
         invalid("deviceInfo", whisper, "invalid type: floating point `100.0`, expected u64")},
        // "backend" sorts before "same_name_index": its failure is the one reported.
        {whisper, R"({"deviceInfo": {"same_name_index": -1, "backend": "Gpu", "name": "a"}})",
         invalid("deviceInfo", whisper,
                 "unknown variant `Gpu`, expected one of `Cpu`, `Vulkan`, `Metal`, `Sycl`, "
                 "`Blas`")},
        // Present members are checked before a missing one is reported.
        {whisper, R"({"deviceInfo": {"same_name_index": -1}})",
         invalid("deviceInfo", whisper, "invalid value: integer `-1`, expected u64")},
        {whisper, R"({"deviceInfo": {"same_name_index": 2}})",
         invalid("deviceInfo", whisper, "missing field `name`")},
        {whisper, R"({"deviceInfo": ["GPU", "cpu", 0]})",
         invalid("deviceInfo", whisper,
                 "unknown variant `cpu`, expected one of `Cpu`, `Vulkan`, `Metal`, `Sycl`, "
                 "`Blas`")},
        {whisper, R"({"deviceInfo": ["GPU", {"Cpu": 0}, 0]})",
         invalid("deviceInfo", whisper, "invalid type: integer `0`, expected unit")},
        {whisper, R"({"deviceInfo": ["GPU", {}, 0]})",
         invalid("deviceInfo", whisper, "invalid value: map, expected map with a single key")},
        {whisper, R"({"deviceInfo": ["GPU", 2, 0]})",
         invalid("deviceInfo", whisper, "invalid type: integer `2`, expected string or map")},
        {whisper, R"({"deviceInfo": [7, "Cpu", 0]})",
         invalid("deviceInfo", whisper, "invalid type: integer `7`, expected a string")},
        {ADD_MODEL, R"({"model": ["a"]})",
         invalid("model", ADD_MODEL,
                 "invalid length 1, expected struct LocalTranscriptionModel with 2 elements")},
        {ADD_MODEL, R"({"model": []})",
         invalid("model", ADD_MODEL,
                 "invalid length 0, expected struct LocalTranscriptionModel with 2 elements")},
        {ADD_MODEL, R"({"model": ["a", "b", "c"]})",
         invalid("model", ADD_MODEL, "invalid length 3, expected fewer elements in array")},
        {ADD_MODEL, R"({"model": null})",
         invalid("model", ADD_MODEL,
                 "invalid type: null, expected struct LocalTranscriptionModel")},
        {ADD_MODEL, R"({"model": {"path": "/m", "name": "m"}})", {true, "null"}},
    });
}

// Works on the reader and writer alone, so a failure here doesn't come from the dispatch of a
// command.
TEST_F(ArgumentDecoding, TheArrayAndObjectFormsOfADeviceAreTheSameDeviceWrittenAsAnObject) {
    const auto array =
        json::read<ggml::GGMLDeviceSettings>(nlohmann::json::parse(R"(["Apple M2", "Metal", 0])"));
    const auto object = json::read<ggml::GGMLDeviceSettings>(
        nlohmann::json::parse(R"({"same_name_index": 0, "name": "Apple M2", "backend": "Metal"})"));
    // Both reads are asserted because the lines below dereference them.
    ASSERT_TRUE(array.has_value());
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ(*array, *object);
    // The outer parentheses keep the macro from splitting the braced value at its commas, since
    // the preprocessor doesn't group by braces.
    EXPECT_EQ(*array, (ggml::GGMLDeviceSettings{"Apple M2", ggml::Backend::Metal, 0}));
    // Compared as exact text, so member order counts. The name comes first, although the object
    // form above began with same_name_index and sorted keys would begin with backend.
    EXPECT_EQ(result_text(*array), R"({"name":"Apple M2","backend":"Metal","same_name_index":0})");
    EXPECT_EQ(result_text(LocalTranscriptionModel{"m", "/p"}), R"({"name":"m","path":"/p"})");
}

// A row of command_list.def whose body is still to come, with a managed value that is not
// registered: a pending body decodes its arguments only.
struct PendingRow {
    // Used for the invocation below, and expected again at the start of the answer's details.
    static constexpr std::string_view name = "pending_example";
    static constexpr Style style = Style::Task;
    static constexpr ResultKind result_kind = ResultKind::Fallible;
    using Result = Unit;
    // Appears in the answer as "retrieval chat", the owner text the test passes to pending.
    static constexpr Owner owner = Owner::RagChat;
    static constexpr BodyState body_state = BodyState::Pending;
    static constexpr std::string_view doc = "";
    using Params = ParamList<Arg<"stream_key", Text>, Managed<"missing", std::vector<int>>>;
};

TEST_F(ArgumentDecoding, APendingBodyLogsOneWarningAndTasksAreAllAnswered) {
    CallRecorder recorder;
    for (int i = 0; i < 2; ++i) {
        // The row is local to these tests, so it is run directly instead of through host_.invoke.
        // It declares stream_key while the payload carries streamKey, so the call also depends on
        // the change to camelCase.
        run_command<PendingRow>(Invocation{std::string(PendingRow::name),
                                           Payload::from_json(nlohmann::json{{"streamKey", "k"}}),
                                           recorder.resolver(), host_.handle()});
    }
    // The recorder counts answers over its whole life, so 2 covers both calls of the loop.
    const auto answers = recorder.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    const Answer expected = pending("pending_example", "retrieval chat");
    // Both answers are held against the same expected value, so it doesn't matter which call is
    // answered first.
    EXPECT_EQ(nlohmann::json::parse(answers[0].json), nlohmann::json::parse(expected.json));
    EXPECT_EQ(nlohmann::json::parse(answers[1].json), nlohmann::json::parse(expected.json));
    std::size_t warnings = 0;
    for (const auto& event : events()) {
        // Applies to each captured event, whatever its target: a pending body may warn but must
        // not log an error.
        EXPECT_NE(event.level, log::Level::Error);
        // The condition adds 1 for a warning under this target and 0 otherwise. Two calls must
        // give 2, so the warning is repeated for the second call and not logged just once.
        warnings += event.level == log::Level::Warn && event.target == "razuvod_lib::error";
    }
    EXPECT_EQ(warnings, 2u);
}

}  // namespace
}  // namespace razuvod::app::commands
