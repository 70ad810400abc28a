/*
 * Gives capture set-up tests a base that builds a working engine before each test and shuts it
 * down afterwards. SetUp lays out the model files, stores an engine in the shared slot and starts
 * its transcriber with a small speech model; set_up then runs the capture set-up on the fixture's
 * members. Pipeline keys collect in one list over the calls of a test, and events sent to the page
 * land in a recording sink that can be read by name.
 */
#pragma once

// The capture set-up over the real engine: an in-memory transcript instance and the generated
// segmentation and speaker models in a temporary data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "engine_setup/input_devices.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "facade/engine_slot.hpp"
#include "fixtures_dir.hpp"
#include "ort/data_directory.hpp"
#include "pyannote/embedded_segmentation_model.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "transcript_data/transcriber_model.hpp"
#include "wespeaker/model_type.hpp"

namespace razuvod::app::setup {

// Discards each transcript update and reports success, so transcription never fails on the
// handler's side.
class NoDataHandler final : public engine::TranscriberDataHandler {
  public:
    Result<void> handle(std::int64_t, const engine::TranscriptDataV1&,
                        std::span<const std::int64_t>) override {
        return {};
    }
};

class CaptureSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path embedded = data_dir.path() / "resources" / "embedded";
        fs::create_directories(embedded);
        fs::copy_file(FIXTURES / "segmentation.onnx",
                      embedded / engine::pyannote::SEGMENTATION_MODEL_FILE_NAME);
        // The file name is derived from the speaker model in the settings; a test that changes
        // that setting after SetUp would find no file copied for the new choice.
        fs::copy_file(FIXTURES / "speaker_embedding.onnx",
                      embedded / std::string(engine::wespeaker_model_file_name(
                                     settings.lock()->speaker_embedding_model)));
        ort::set_data_directory(data_dir.path());
        // Mounted before any set-up runs, so that events sent during it reach the sink.
        events::events().mount(app);

        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
        std::optional<engine::TranscriberEventSender> transcriber;
        {
            // The inner scope frees the engine slot before the calls that hand over the model and
            // start the loop. The transcriber sender outlives it in the optional declared outside.
            auto engine = engine::RAZUVOD_ENGINE.lock();
            instance_key = test_support::ok(engine->add_transcript_instance(
                test_support::ok(engine::TranscriptInstance::new_in_memory())));
            instance.emplace(*engine->transcript_instance(instance_key));
            transcriber.emplace(engine->transcriber());
        }
        // As the recording start does before the capture set-up: without a speech model the
        // first batch a pipeline sends ends the transcriber's loop, and a later set-up finds
        // no transcriber.
        test_support::ok(engine::set_transcriber_model(
            *transcriber,
            engine::TranscriberModel{engine::TranscriberModel::OrtParakeet{
                FIXTURES / "asr_ctc" / "model.onnx", FIXTURES / "asr_ctc" / "tokens.txt"}}));
        // Started only after the model is handed over, since starting is what loads it.
        test_support::ok(engine::start(*transcriber));
    }
    void TearDown() override {
        // The sender goes first, then the engine is taken out of the slot and shut down, which
        // leaves the slot empty for the next test.
        instance.reset();
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // May be called several times in one test: the session folder, the instance and the registered
    // keys carry over, while the handler is new each time.
    Result<void> set_up(EngineStruct& recording) {
        return setup_input_devices(session.path(), app, recording, settings, *instance,
                                   instance_key, std::make_unique<NoDataHandler>(), registered);
    }

    // The payloads of the events of that name the page has received so far.
    std::vector<std::string> payloads(std::string_view name) const { return sink->payloads(name); }

    test_support::TempDir data_dir{"razuvod-input-devices-data"};
    test_support::TempDir session{"razuvod-input-devices-session"};
    ManagedSettings settings;
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    // Shares the sink declared just above, so the order of these two members matters.
    AppHandle app{std::make_shared<ManagedState>(), sink};
    engine::TranscriptInstanceKey instance_key;
    std::optional<engine::TranscriptInstanceEventSender> instance;
    std::vector<engine::TranscriptAudioPipelineKey> registered;
};

}  // namespace razuvod::app::setup
