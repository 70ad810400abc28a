/*
 * Pins the saved form of EngineSettings to one literal JSON text, then checks what writing,
 * resetting and backing up do to the file on disk. known_record() and KNOWN_RECORD_FILE describe
 * the same record, so a field added to the settings has to show up in the text, in the right
 * place. The tests set settings_path themselves before they write, because a record without a path
 * is refused. The fixture gives each test its own temporary folder.
 */
#include "settings/engine_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "error/error.hpp"
#include "settings_test_support.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using test_support::ok;
using testing::read_file;
using testing::write_file;

// A record with a value in every kind of field.
EngineSettings known_record() {
    // settings_path stays unset here; a caller that writes the record has to set it first.
    EngineSettings s;
    s.transcription_model = AIModelType::TranscribeLightWeight;
    s.transcription_lang = "ja";
    s.output_dir = "/home/u/録音";
    s.enabled_outputs["マイク"] = {AudioDeviceOutputType::Audio, AudioDeviceOutputType::Text};
    s.recent_output_dir = {"/a", "/b/"};
    s.audio_encoder = "ogg";
    s.pre_add_speakers = {"佐藤", ""};
    s.summarize_transcript = true;
    s.translate_transcript_to_language = engine::Language::English;
    s.chat_llm_model = AIModelType::Gemma4_E2B_IT;
    s.llm_proofread_transcript_model_mode =
        TranscriptLlmProofreadModelMode::enabled(AIModelType::LLMQwen3_4BInstruct2507);
    s.speaker_embedding_model = engine::WeSpeakerModelType::VoxCelebResNet34;
    s.llama_cpp_gpu_device_info = ggml::GGMLDeviceSettings{"GPU \"0\"", ggml::Backend::Vulkan, 1};
    s.glossary_term_group_ids = {4, -1};
    return s;
}

// The comparison is by bytes, so key order, two-space indents and the missing final newline all
// count. Non-ASCII text stands unescaped, and unset models appear as null. Fields that
// known_record() leaves alone show their defaults, such as "proofreading": true.
constexpr std::string_view KNOWN_RECORD_FILE = R"({
  "transcription_model": "TranscribeLightWeight",
  "transcription_lang": "ja",
  "transcription_translate": false,
  "output_dir": "/home/u/録音",
  "enabled_outputs": {
    "マイク": [
      "Audio",
      "Text"
    ]
  },
  "recent_output_dir": [
    "/a",
    "/b/"
  ],
  "audio_encoder": "ogg",
  "dev_mode": false,
  "proofreading": true,
  "add_registered_speakers": [],
  "pre_add_speakers": [
    "佐藤",
    ""
  ],
  "use_online_ai_transcriber": false,
  "summarize_transcript": true,
  "translate_transcript_model": null,
  "translate_transcript": false,
  "translate_transcript_to_language": "English",
  "summarize_transcript_model": null,
  "chat_llm_model": "Gemma4_E2B_IT",
  "llm_proofread_transcript_model_mode": {
    "Enabled": "LLMQwen3_4BInstruct2507"
  },
  "speaker_embedding_model": "VoxCelebResNet34",
  "llama_cpp_gpu_device_info": {
    "name": "GPU \"0\"",
    "backend": "Vulkan",
    "same_name_index": 1
  },
  "whisper_cpp_gpu_device_info": null,
  "audio_preprocessing_enabled": true,
  "glossary_term_group_ids": [
    4,
    -1
  ]
})";

class EngineSettingsTest : public ::testing::Test {
  protected:
    fs::path file() const { return dir_.path() / "settings.json"; }

    test_support::TempDir dir_;
};

TEST_F(EngineSettingsTest, WritesTheFileInItsExactLayoutAndReadsItBack) {
    EngineSettings settings = known_record();
    settings.settings_path = file();
    ok(settings.write());
    EXPECT_EQ(read_file(file()), KNOWN_RECORD_FILE);  // 24 keys: no answer on diagnosis yet

    settings.send_diagnosis = true;
    ok(settings.write());
    std::string with_answer(KNOWN_RECORD_FILE);
    // The new line goes in front of the indent of "proofreading", directly after "dev_mode".
    // Unlike the unset models, an unset answer leaves its key out instead of writing null.
    with_answer.insert(with_answer.find("  \"proofreading\""), "  \"send_diagnosis\": true,\n");
    EXPECT_EQ(read_file(file()), with_answer);

    const EngineSettings loaded = ok(EngineSettings::load(dir_.path()));
    // Turning the loaded record back into text compares all its saved fields at once.
    EXPECT_EQ(ok(settings_file_text(loaded)), with_answer);
}

TEST_F(EngineSettingsTest, AWriteThatFailsMidwayLeavesTheOldFileByteForByte) {
    EngineSettings settings = known_record();
    settings.settings_path = file();
    ok(settings.write());
    const std::string before = read_file(file());

    // 100 entries of 100 characters make at least 10,000 bytes, while the limit allows 100 more
    // than the old file.
    settings.recent_output_dir.assign(100, std::string(100, 'x'));
    // The new text is far longer than the limit: its write stops partway with EFBIG.
    const int status = testing::run_with_file_size_limit(before.size() + 100, [&] {
        // This runs in the forked child, so the outcome can reach the test only through the exit
        // status.
        const Result<void> written = settings.write();
        return !written.has_value();
    });

    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(file()), before);
    // One entry means settings.json alone: the failed write leaves no partial file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(EngineSettingsTest, WritingNeedsAPathAndAnOutputFolderInUtf8) {
    const Result<void> no_path = EngineSettings{}.write();
    ASSERT_FALSE(no_path.has_value());
    const auto* error = downcast<Error>(no_path.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Kind::AppDataDirectoryNotSet);

    EngineSettings settings;
    settings.settings_path = file();
    ok(settings.write());
    const std::string before = read_file(file());
    // The byte FF occurs in no UTF-8 text, so this path has no form as a JSON string.
    settings.output_dir = fs::path("/home/\xFF");
    EXPECT_FALSE(settings.write().has_value());
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(EngineSettingsTest, AResetRecordKeepsItsPathAndTheBackupCopiesTheFile) {
    EngineSettings settings = known_record();
    settings.settings_path = file();
    ok(settings.write());

    const EngineSettings reset = settings.reseted();
    EXPECT_EQ(reset.settings_path, file());
    ok(reset.write());
    // The default record here has no path, yet the texts match: settings_path is not part of the
    // file.
    EXPECT_EQ(read_file(file()), ok(settings_file_text(EngineSettings{})));

    EngineSettings backed_up;
    // copy_backup() sets settings_path from the folder it is given, so the record needs no path
    // beforehand.
    backed_up.copy_backup(dir_.path());
    EXPECT_EQ(backed_up.settings_path, file());
    EXPECT_EQ(read_file(dir_.path() / "settings.json.bak"), read_file(file()));

    // With nothing to copy, the path is still set and no backup appears.
    const test_support::TempDir empty;
    EngineSettings without_file;
    without_file.copy_backup(empty.path());
    EXPECT_EQ(without_file.settings_path, empty.path() / "settings.json");
    EXPECT_FALSE(fs::exists(empty.path() / "settings.json.bak"));
}

}  // namespace
}  // namespace razuvod::app
