/*
 * Sends settings commands with JSON payloads through a headless host and compares three things:
 * the answer, the settings.json on disk, and what the crash-reporting switch was told. A setter
 * changes the shared record in memory first and then writes the whole file, so a test can look at
 * both sides. Registered voices live apart from that, in the speaker store. The file does not
 * exist until a setter succeeds, which several tests use to show that a getter or a refused value
 * wrote nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "engine/init.hpp"
#include "host/headless_host.hpp"
#include "json/tree.hpp"
#include "settings/managed_settings.hpp"
#include "settings_test_support.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using testing::read_file;
using testing::write_file;

// A host with the settings written to a temporary data folder, a speaker store beside them
// and a crash-reporting switch that records what it is told.
class SettingsCommandsTest : public ::testing::Test {
  protected:
    // GoogleTest runs this once before the first fixture is built, so the engine is initialised
    // before a speaker store is created.
    static void SetUpTestSuite() { engine::init(); }

    SettingsCommandsTest() {
        EngineSettings settings;
        // Only the path is set and nothing is written, so each test starts with default settings
        // and no file.
        settings.settings_path = file();
        host_.state().manage(std::make_shared<ManagedSettings>(std::move(settings)));
        host_.state().manage(std::make_shared<ManagedSpeakerStore>(
            ok(engine::SpeakerStore::create(dir_.path() / "speaker.db"))));
        host_.state().manage(std::make_shared<CrashReportingSwitch>(
            CrashReportingSwitch{[this](bool enabled) -> Result<void> {
                // The switch reports success each time; applied_ keeps the values in call order.
                applied_.push_back(enabled);
                return {};
            }}));
    }

    fs::path file() const { return dir_.path() / "settings.json"; }

    // The answer's JSON; a rejection fails the test.
    json::Tree ok_call(std::string_view command, std::string_view payload = "{}") {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. A failed call is therefore reported and its answer still parsed.
        const Answer answer = testing::call(host_, std::string(command), payload);
        EXPECT_TRUE(answer.resolved) << command << " " << payload << ": " << answer.json;
        return json::Tree::parse(answer.json);
    }

    // The CommandError a failing call answers.
    json::Tree failed_call(std::string_view command, std::string_view payload) {
        const Answer answer = testing::call(host_, std::string(command), payload);
        EXPECT_FALSE(answer.resolved) << command << " " << payload;
        return json::Tree::parse(answer.json);
    }

    // Reads the disk anew on each call, so it shows what the last write left, not what memory
    // holds. It needs a file, so call it after a setter that succeeded.
    json::Tree file_json() const { return json::Tree::parse(read_file(file())); }

    // The same object the commands use. Tests call lock() within a single statement, so the lock
    // is released before the next command needs it.
    ManagedSettings& settings() { return *host_.state().get<ManagedSettings>(); }

    void register_voice(const std::string& name, engine::SQLColor color) {
        // Each voice gets a vector that is 1 at one position and 0 elsewhere: the first at index
        // 0, the second at index 1. No two are alike, so an embedding tells whose voice it is. The
        // index is not checked, so a test may register at most 256 voices.
        std::vector<float> embedding(256, 0.0F);
        embedding[voices_++] = 1.0F;
        ok(host_.state().get<ManagedSpeakerStore>()->lock()->add_speaker(name, embedding, color));
    }

    std::size_t voices_ = 0;

    // Declared before host_, so the host is destroyed first, while the folder object that its
    // files belong to still exists.
    test_support::TempDir dir_;
    HeadlessHost host_{commands::command_table()};
    std::vector<bool> applied_;
};

TEST_F(SettingsCommandsTest, FreshSettingsAnswerTheirDefaultsAndTheConstantLists) {
    EXPECT_EQ(ok_call("settings_get_chat_llm_model"), nullptr);
    EXPECT_EQ(ok_call("settings_get_summarize_transcript_model"), nullptr);
    EXPECT_EQ(ok_call("settings_get_translate_transcript_model"), nullptr);
    EXPECT_EQ(ok_call("settings_get_llm_proofread_transcript_model_mode"), nullptr);
    EXPECT_EQ(ok_call("settings_get_translate_transcript_to_language"), "Japanese");
    EXPECT_EQ(ok_call("settings_get_output_dir"), "");
    // The two getters differ for a question not yet answered: this one reports plain false, while
    // the consent getter reports null.
    EXPECT_EQ(ok_call("settings_is_send_diagnosis"), false);
    EXPECT_EQ(ok_call("settings_get_send_diagnosis_consent"), nullptr);
    EXPECT_EQ(ok_call("settings_get_all_audio_encoders"), json::Tree({"wav", "ogg", "m4a"}));
    EXPECT_EQ(ok_call("settings_get_supported_audio_read_extensions"),
              json::Tree({"wav", "wave", "mp3", "ogg", "aac", "mp4", "m4a", "mov"}));
    EXPECT_FALSE(fs::exists(file()));  // getters never write
}

TEST_F(SettingsCommandsTest, TheEncoderMustBeOneOfTheThree) {
    // "mp3" can be read but is no encoder, "WAV" differs from a valid name only in case, and an
    // empty name is no way to clear the setting.
    for (const char* encoder : {"mp3", "WAV", ""}) {
        const json::Tree error =
            failed_call("settings_set_audio_encoder", json::Tree({{"encoder", encoder}}).dump());
        EXPECT_EQ(error["type"], "AudioEncoderNotFound");
        EXPECT_EQ(error["details"], encoder);
    }
    // The refusal comes before the record is touched: the default is still in memory and no file
    // was written.
    EXPECT_EQ(ok_call("settings_get_audio_encoder"), "m4a");
    EXPECT_FALSE(fs::exists(file()));

    EXPECT_EQ(ok_call("settings_set_audio_encoder", R"({"encoder": "ogg"})"), nullptr);
    EXPECT_EQ(ok_call("settings_get_audio_encoder"), "ogg");
    EXPECT_EQ(file_json()["audio_encoder"], "ogg");
}

TEST_F(SettingsCommandsTest, RecentFoldersMoveToTheFrontAndKeepTheTenNewest) {
    // Step by step the list becomes [/a], [/b, /a], [/a, /b] and [/a/, /a, /b]. Paths are compared
    // as text, so a trailing slash makes a separate entry.
    for (const char* path : {"/a", "/b", "/a", "/a/"}) {
        ok_call("settings_add_recent_output_dir", json::Tree({{"path", path}}).dump());
    }
    EXPECT_EQ(ok_call("settings_get_recent_output_dir"), json::Tree({"/a/", "/a", "/b"}));

    // Eight new paths on top of three make eleven, one more than the list keeps.
    for (int i = 0; i < 8; ++i) {
        ok_call("settings_add_recent_output_dir",
                json::Tree({{"path", "/" + std::to_string(i)}}).dump());
    }
    const json::Tree recent = ok_call("settings_get_recent_output_dir");
    EXPECT_EQ(recent.size(), 10U);
    EXPECT_EQ(recent.front(), "/7");
    EXPECT_EQ(recent.back(), "/a");  // "/b", the oldest, is gone
    // The file holds the shortened list, too.
    EXPECT_EQ(file_json()["recent_output_dir"], recent);
}

TEST_F(SettingsCommandsTest, DeviceOutputsAreAddedOnceAndRemoved) {
    // The type is passed on as spelled, so the tests can try the older forms "text" and "sound".
    const auto enabled = [&](const char* type) {
        return ok_call("settings_is_device_output_enabled",
                       json::Tree({{"device", "mic"}, {"outputType", type}}).dump());
    };
    const auto set = [&](const char* type, bool on) {
        ok_call("settings_set_device_output_enabled",
                json::Tree({{"device", "mic"}, {"outputType", type}, {"enabled", on}}).dump());
    };
    EXPECT_EQ(enabled("Text"), false);
    set("Text", false);  // a device without an entry gets an empty one
    EXPECT_EQ(file_json()["enabled_outputs"], json::Tree({{"mic", json::Tree::array()}}));
    EXPECT_EQ(enabled("Text"), false);

    set("text", true);
    set("Text", true);
    set("sound", true);
    // "text" and "Text" name the same output, so the second call adds nothing, and "sound" is
    // stored as "Audio". The order is that of adding.
    EXPECT_EQ(file_json()["enabled_outputs"]["mic"], json::Tree({"Text", "Audio"}));
    EXPECT_EQ(enabled("Audio"), true);

    set("Text", false);
    EXPECT_EQ(enabled("text"), false);
    EXPECT_EQ(file_json()["enabled_outputs"]["mic"], json::Tree({"Audio"}));
}

TEST_F(SettingsCommandsTest, DeveloperModeStaysOff) {
    // Set directly in the record, because the command below cannot turn it on.
    settings().lock()->dev_mode = true;  // as a loaded file may hold it
    EXPECT_EQ(ok_call("settings_is_dev_mode"), false);
    // The call succeeds although the requested value is not taken. It stores false over the true
    // set above, as the file shows.
    ok_call("settings_set_dev_mode", R"({"devMode": true})");
    EXPECT_EQ(ok_call("settings_is_dev_mode"), false);
    EXPECT_EQ(file_json()["dev_mode"], false);
}

TEST_F(SettingsCommandsTest, TheTranslationTargetIsARealLanguage) {
    // The first pass refuses "Auto" while the default is in place and no file exists. It ends by
    // choosing English, so the second pass shows that "Unknown" leaves a chosen value alone as
    // well.
    for (const char* language : {"Auto", "Unknown"}) {
        const json::Tree error = failed_call("settings_set_translate_transcript_to_language",
                                             json::Tree({{"language", language}}).dump());
        EXPECT_EQ(error["type"], "Engine");
        EXPECT_EQ(error["message"], std::string("Invalid parameter: ") + language +
                                        " cannot be used as a translation target");
        EXPECT_EQ(ok_call("settings_get_translate_transcript_to_language"),
                  language == std::string("Auto") ? "Japanese" : "English");
        if (language == std::string("Auto")) {
            EXPECT_FALSE(fs::exists(file()));
            ok_call("settings_set_translate_transcript_to_language", R"({"language": "English"})");
        }
    }
    EXPECT_EQ(file_json()["translate_transcript_to_language"], "English");
}

TEST_F(SettingsCommandsTest, ModelsModesAndDevicesAreStoredAsGiven) {
    // A transcription model is accepted for chat: the setter does not check that a model suits its
    // task.
    ok_call("settings_set_chat_llm_model", R"({"model": "TranscribeLightWeight"})");
    EXPECT_EQ(ok_call("settings_get_chat_llm_model"), "TranscribeLightWeight");
    // A model cannot be cleared: the dispatcher refuses null and unknown names.
    for (const char* model : {"null", R"("gemma")"}) {
        // The payload is joined by hand so that null goes in bare and "gemma" with its quotes.
        failed_call("settings_set_chat_llm_model", std::string(R"({"model": )") + model + "}");
    }
    EXPECT_EQ(ok_call("settings_get_chat_llm_model"), "TranscribeLightWeight");

    // A mode that carries a model is an object with one key; a mode without one, as further down,
    // is a plain string.
    const json::Tree mode = {{"Enabled", "LLMQwen3_4BInstruct2507"}};
    ok_call("settings_set_llm_proofread_transcript_model_mode",
            json::Tree({{"mode", mode}}).dump());
    EXPECT_EQ(ok_call("settings_get_llm_proofread_transcript_model_mode"), mode);
    ok_call("settings_set_llm_proofread_transcript_model_mode", R"({"mode": "SameAsSummarize"})");
    EXPECT_EQ(ok_call("settings_get_llm_proofread_transcript_model_mode"), "SameAsSummarize");

    // Argument names are in camel case, but the keys inside the device are those of the settings
    // file.
    const json::Tree device = {{"name", "GPU"}, {"backend", "Vulkan"}, {"same_name_index", 0}};
    ok_call("settings_set_llama_cpp_gpu_device_info", json::Tree({{"deviceInfo", device}}).dump());
    ok_call("settings_set_whisper_cpp_gpu_device_info",
            json::Tree({{"deviceInfo", device}}).dump());
    EXPECT_EQ(ok_call("settings_get_llama_cpp_gpu_device_info"), device);
    // Unlike a model, a device may be cleared with null. Both settings held the same device, so
    // the last check shows that clearing one leaves the other.
    ok_call("settings_set_llama_cpp_gpu_device_info", R"({"deviceInfo": null})");
    EXPECT_EQ(ok_call("settings_get_llama_cpp_gpu_device_info"), nullptr);
    EXPECT_EQ(file_json()["llama_cpp_gpu_device_info"], nullptr);
    EXPECT_EQ(ok_call("settings_get_whisper_cpp_gpu_device_info"), device);
}

TEST_F(SettingsCommandsTest, SpeakerListsAreStoredExactlyAsReceived) {
    // The duplicate and the empty name both have to survive.
    const json::Tree speakers = {"佐藤", "佐藤", ""};
    ok_call("settings_set_pre_add_speakers", json::Tree({{"speakers", speakers}}).dump());
    EXPECT_EQ(ok_call("settings_get_pre_add_speakers"), speakers);
    ok_call("settings_set_add_registered_speakers", R"({"speakers": ["a"]})");
    // A setter replaces the list: after ["a"], an empty list leaves nothing.
    ok_call("settings_set_add_registered_speakers", R"({"speakers": []})");
    EXPECT_EQ(ok_call("settings_get_add_registered_speakers"), json::Tree::array());
    EXPECT_EQ(file_json()["pre_add_speakers"], speakers);
}

TEST_F(SettingsCommandsTest, TheDiagnosisAnswerIsStoredThenApplied) {
    ok_call("settings_set_send_diagnosis", R"({"sendDiagnosis": false})");
    EXPECT_EQ(ok_call("settings_is_send_diagnosis"), false);
    EXPECT_EQ(ok_call("settings_get_send_diagnosis_consent"), false);
    // An answer of false is still an answer, so its key joins the 24 that are written without one.
    EXPECT_EQ(file_json().size(), 25U);
    ok_call("settings_set_send_diagnosis", R"({"sendDiagnosis": true})");
    EXPECT_EQ(ok_call("settings_is_send_diagnosis"), true);
    EXPECT_EQ(applied_, (std::vector<bool>{false, true}));
}

TEST_F(SettingsCommandsTest, AFailedWriteAnswersIoAndKeepsTheNewValueInMemory) {
    // A file where the data folder should be.
    write_file(dir_.path() / "data", "");
    // A plain file cannot have children, so nothing can be created at this path.
    settings().lock()->settings_path = dir_.path() / "data" / "settings.json";

    const json::Tree error =
        failed_call("settings_set_summarize_transcript", R"({"enabled": true})");
    EXPECT_EQ(error["type"], "Io");
    // The record changes before the write and is not rolled back when the write fails.
    EXPECT_EQ(ok_call("settings_is_summarize_transcript"), true);

    // Storing, writing and applying happen in that order, so a failed write ends the command
    // before the switch is called.
    EXPECT_EQ(failed_call("settings_set_send_diagnosis", R"({"sendDiagnosis": true})")["type"],
              "Io");
    EXPECT_EQ(ok_call("settings_get_send_diagnosis_consent"), true);
    EXPECT_TRUE(applied_.empty());  // crash reporting stays as it was
}

TEST_F(SettingsCommandsTest, RegisteredVoicesAreListedRenamedRecolouredAndRemoved) {
    EXPECT_EQ(ok_call("settings_get_all_registered_speakers"), json::Tree::array());
    // The two names differ only in case and count as two speakers.
    register_voice("bob", {1, 2, 3, 255});
    register_voice("Bob", {4, 5, 6, 255});
    const json::Tree bob = {{"name", "bob"}, {"color", {{"r", 1}, {"g", 2}, {"b", 3}, {"a", 255}}}};
    const json::Tree big_bob = {{"name", "Bob"},
                                {"color", {{"r", 4}, {"g", 5}, {"b", 6}, {"a", 255}}}};
    // "Bob" comes first although it was registered second: the list follows the names, with
    // capitals before small letters.
    EXPECT_EQ(ok_call("settings_get_all_registered_speakers"), json::Tree({big_bob, bob}));

    // Onto a taken name: refused, nothing changes.
    failed_call("settings_change_registered_speaker_name",
                R"({"oldName": "bob", "newName": "Bob"})");
    EXPECT_EQ(ok_call("settings_get_all_registered_speakers"), json::Tree({big_bob, bob}));

    // Renaming a speaker to its own name is allowed, even though that name is taken.
    ok_call("settings_change_registered_speaker_name", R"({"oldName": "bob", "newName": "bob"})");
    EXPECT_EQ(ok_call("settings_get_all_registered_speakers"), json::Tree({big_bob, bob}));
    // Kept so that the voice can be compared once the name has changed.
    const std::vector<float> bobs_voice =
        ok(host_.state().get<ManagedSpeakerStore>()->lock()->get_speaker_embedding("bob"));

    ok_call("settings_change_registered_speaker_name", R"({"oldName": "bob", "newName": "ann"})");
    EXPECT_EQ(ok(host_.state().get<ManagedSpeakerStore>()->lock()->get_speaker_embedding("ann")),
              bobs_voice);
    ok_call("settings_set_registered_speaker_color",
            R"({"name": "Bob", "color": {"r": 255, "g": 0, "b": 0, "a": 255}})");
    // Removing a name that is not registered succeeds and changes nothing.
    ok_call("settings_remove_registered_speaker", R"({"name": "nobody"})");
    // The expected records are copies with one field replaced, so the rename has to keep the
    // colour and the recolouring has to keep the name.
    json::Tree ann = bob;
    ann["name"] = "ann";
    json::Tree red_bob = big_bob;
    red_bob["color"] = {{"r", 255}, {"g", 0}, {"b", 0}, {"a", 255}};
    EXPECT_EQ(ok_call("settings_get_all_registered_speakers"), json::Tree({red_bob, ann}));

    ok_call("settings_remove_registered_speaker", R"({"name": "ann"})");
    EXPECT_EQ(ok_call("settings_get_all_registered_speakers"), json::Tree({red_bob}));
}

}  // namespace
}  // namespace razuvod::app
