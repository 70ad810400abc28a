// The transcription model of a recording, configured from a temporary models folder holding the
// fixtures' tiny whisper and ONNX models, and handed to the real transcriber loop of a real
// engine.

#include "engine_setup/configure_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "facade/engine_slot.hpp"
#include "fixtures_dir.hpp"
#include "log/testing/log_capture.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using models::AIModelType;
using test_support::ok;
using test_support::TempDir;

// Catalogue file names of each model on this machine, with the fixture file each one gets.
struct InstalledFile {
    const char* name;
    fs::path fixture;
};

// A model without fixtures yields an empty list, and installing it then copies nothing.
std::vector<InstalledFile> installed_files(AIModelType model) {
    switch (model) {
        case AIModelType::TranscribeLightWeight:
            return {{"2f038bdf.bin", FIXTURES / "whisper_tiny.bin"}};
        case AIModelType::TranscribeParakeetJa:
            return {{"676821f9_avx2.bin", FIXTURES / "asr_ctc/model.onnx"},
                    {"676821f9_tokens.txt", FIXTURES / "asr_ctc/tokens.txt"}};
        case AIModelType::TranscribeCohereMultilingual:
            // The encoder's weights are in a separate .data file, which ONNX finds by name beside
            // the model, so the two are installed together under matching names.
            return {{"cohere-encoder.int8.onnx", FIXTURES / "asr_cohere/cohere-encoder.int8.onnx"},
                    {"cohere-encoder.int8.onnx.data",
                     FIXTURES / "asr_cohere/cohere-encoder.int8.onnx.data"},
                    {"cohere-decoder.int8.onnx", FIXTURES / "asr_cohere/cohere-decoder.int8.onnx"},
                    {"cohere-tokens.txt", FIXTURES / "asr_cohere/cohere-tokens.txt"}};
        case AIModelType::TranscribeLightWeightJa:
            return {{"58b18211_decoder.bin", FIXTURES / "asr_transducer/decoder.onnx"},
                    {"58b18211_encoder.bin", FIXTURES / "asr_transducer/encoder.onnx"},
                    {"58b18211_joiner.bin", FIXTURES / "asr_transducer/joiner.onnx"},
                    {"58b18211_tokens.txt", FIXTURES / "asr_transducer/tokens.txt"}};
        default:
            return {};
    }
}

class ConfigureModelTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        // Log capture begins before anything else here and ends last in TearDown, so it spans the
        // engine's whole life.
        LogCaptureTest::SetUp();
        fs::create_directories(models_dir());
        // Loaded while the folder holds no settings file, which makes this the clean record that
        // start_over goes back to.
        settings_record = ok(EngineSettings::load(data_dir.path()));
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
    }
    void TearDown() override {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // An empty models folder, no settings file and a fresh engine.
    void start_over() {
        // The tests loop over several models in one folder, and copy_file fails when its target
        // exists, so the old files must go first.
        fs::remove_all(models_dir());
        fs::create_directories(models_dir());
        // Removing a file that was never written is not an error, so this also works on the first
        // round.
        fs::remove(settings_file());
        *settings.lock() = settings_record;
        // The old engine is shut down before its successor is created, so no model handed over in
        // an earlier round can make a later start succeed.
        std::optional<engine::RazuvodEngine> engine = engine::RAZUVOD_ENGINE.take();
        std::move(*engine).shutdown();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
    }

    fs::path models_dir() const { return data_dir.path() / "resources" / "models"; }
    fs::path settings_file() const { return data_dir.path() / "settings.json"; }

    // Installs the model's files, all but the one named `leave_out`.
    void install(AIModelType model, std::string_view leave_out = {}) {
        for (const InstalledFile& file : installed_files(model)) {
            // Compares the text and not the pointers, because leave_out is a string_view.
            if (file.name != leave_out) {
                fs::copy_file(file.fixture, models_dir() / file.name);
            }
        }
    }

    // Yields true when the local model was configured, false when its files are incomplete and the
    // online recogniser takes over, and an error when they are incomplete and online is off.
    Result<bool> configure(AIModelType model, bool online) {
        EngineStruct recording;
        recording.use_online_transcriber = online;
        return configure_model(recording, settings, data_dir.path(), model);
    }

    // Reads the file again on each call, so it shows what was really written and not what the
    // shared settings hold in memory.
    EngineSettings saved_settings() const { return ok(EngineSettings::load(data_dir.path())); }

    // The transcriber loop builds and loads the recogniser of the model it was handed.
    static Result<void> start_transcriber() {
        // The slot is locked only while the sender is copied out and is free again before the
        // start below. A missing or unloadable model comes back as the error of that start.
        const engine::TranscriberEventSender transcriber =
            engine::RAZUVOD_ENGINE.lock()->transcriber();
        return engine::start(transcriber);
    }

    TempDir data_dir{"razuvod-configure-model"};
    // The baseline for settings. A test may change it before copying it over, as the one with the
    // stored GPU does.
    EngineSettings settings_record;
    ManagedSettings settings;
};

struct FamilyCase {
    AIModelType model;
    // The file left out for the incomplete set.
    const char* missing;
    // The error without the online flag, after "Error: "; the transducer names the path.
    const char* message;
};

// A null message marks the Whisper family, which has no error of its own at this stage. The
// transducer's text ends where the quoted path of the missing file is appended.
const FamilyCase FAMILIES[] = {
    {AIModelType::TranscribeLightWeight, "2f038bdf.bin", nullptr},
    {AIModelType::TranscribeParakeetJa, "676821f9_tokens.txt", "Local Parakeet model not found"},
    {AIModelType::TranscribeCohereMultilingual, "cohere-tokens.txt",
     "Local Cohere ONNX model not found"},
    {AIModelType::TranscribeLightWeightJa, "58b18211_joiner.bin",
     "Local ort model not found: path: "},
};

// Two online flags times four families give eight rounds, each from a clean state. With all files
// present the local model is chosen even when online was requested.
TEST_F(ConfigureModelTest, ACompleteModelIsRecordedAndLoadedByTheTranscriberLoop) {
    for (const bool online : {false, true}) {
        for (const FamilyCase& family : FAMILIES) {
            SCOPED_TRACE(std::string(models::ai_model_type_name(family.model)) +
                         (online ? " online" : " offline"));
            start_over();
            // Set to true beforehand so that the false read back below can only come from the
            // configuration.
            settings.lock()->use_online_ai_transcriber = true;
            install(family.model);

            EXPECT_TRUE(ok(configure(family.model, online)));

            // Checked on disk, since the choice has to survive a restart.
            const EngineSettings saved = saved_settings();
            EXPECT_EQ(saved.transcription_model, family.model);
            EXPECT_FALSE(saved.use_online_ai_transcriber);
            // Proves that the engine was handed the right files: the loop has to load them for the
            // start to succeed.
            ok(start_transcriber());
        }
    }
}

TEST_F(ConfigureModelTest, AnIncompleteModelFailsOfflineAndYieldsToTheOnlineRecogniser) {
    for (const FamilyCase& family : FAMILIES) {
        SCOPED_TRACE(models::ai_model_type_name(family.model));
        start_over();
        // For Whisper the file left out is its only one, so the folder stays empty.
        install(family.model, family.missing);

        if (family.message == nullptr) {
            // A Whisper file is not looked for: its absence shows when the model is loaded.
            EXPECT_TRUE(ok(configure(family.model, false)));
            EXPECT_TRUE(fs::exists(settings_file()));
            // The configuration has already succeeded and saved its choice, so this start is the
            // first step to notice the missing file.
            EXPECT_FALSE(start_transcriber().has_value());
            continue;
        }

        // Yielding to the online recogniser writes no settings, so the offline attempt that
        // follows meets the same untouched state.
        EXPECT_FALSE(ok(configure(family.model, true)));
        EXPECT_FALSE(fs::exists(settings_file()));

        const Result<bool> offline = configure(family.model, false);
        ASSERT_FALSE(offline.has_value());
        std::string expected = std::string("Error: ") + family.message;
        // For the transducer the full text is: Error: Local ort model not found: path: "<models
        // folder>/58b18211_joiner.bin".
        if (family.model == AIModelType::TranscribeLightWeightJa) {
            expected += "\"" + (models_dir() / family.missing).string() + "\"";
        }
        EXPECT_EQ(offline.error().error().to_string(), expected);
        EXPECT_FALSE(fs::exists(settings_file()));
    }
}

TEST_F(ConfigureModelTest, AStoredWhisperDeviceThatIsGoneIsClearedForTheAutomaticChoice) {
    // A device name that no machine should list, so the lookup fails wherever the test runs.
    settings_record.whisper_cpp_gpu_device_info =
        ggml::GGMLDeviceSettings{"No such GPU", ggml::Backend::Vulkan, 3};
    // Written to disk as well as put in memory, so that both copies have something to clear.
    ok(settings_record.write());
    *settings.lock() = settings_record;
    install(AIModelType::TranscribeLightWeight);

    EXPECT_TRUE(ok(configure(AIModelType::TranscribeLightWeight, false)));

    // The device must be gone from the file and from the shared settings, or the next recording
    // would meet it again.
    EXPECT_FALSE(saved_settings().whisper_cpp_gpu_device_info);
    EXPECT_FALSE(settings.lock()->whisper_cpp_gpu_device_info);
    std::vector<std::string> warnings;
    for (const log::testing::CapturedEvent& event : events()) {
        if (event.level == log::Level::Warn) {
            warnings.push_back(event.message);
        }
    }
    // The whole list is compared, so the fallback comes first, the reset second, and no other
    // warning is allowed.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Whisper.cpp GPU device not found, falling back to auto selection",
                            "Reset Whisper.cpp GPU device setting"}));
    // Clearing the device must still leave a model that loads.
    ok(start_transcriber());
}

TEST_F(ConfigureModelTest, ALanguageModelIsRefusedBeforeAnythingIsTouched) {
    *settings.lock() = settings_record;
    // A complete speech model is present, so the refusal can only be due to the type asked for and
    // not to missing files.
    install(AIModelType::TranscribeParakeetJa);

    const Result<bool> configured = configure(AIModelType::LLMQwen3_4BInstruct2507, false);

    ASSERT_FALSE(configured.has_value());
    EXPECT_EQ(configured.error().error().to_string(),
              "Error: Unsupported transcription model type: LLMQwen3_4BInstruct2507");
    EXPECT_FALSE(fs::exists(settings_file()));
    // Fails because the refused call handed no model to the engine.
    EXPECT_FALSE(start_transcriber().has_value());
}

TEST_F(ConfigureModelTest, ASettingsFileThatCannotBeWrittenEndsTheConfiguration) {
    // A folder where the file should be.
    fs::create_directory(settings_file());
    *settings.lock() = settings_record;
    // The model's files are complete, which leaves saving the settings as the only step that can
    // fail.
    install(AIModelType::TranscribeParakeetJa);

    EXPECT_FALSE(configure(AIModelType::TranscribeParakeetJa, false).has_value());
    // The settings are saved before the model is handed over, so a failed save leaves the
    // transcriber without one.
    EXPECT_FALSE(start_transcriber().has_value());
}

}  // namespace
}  // namespace razuvod::app::setup
