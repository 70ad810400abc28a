// The recording start through the command table, over the real engine, history and session
// databases in a temporary folder, with the tiny whisper model (or the online recogniser
// against a loopback service) and the fixture speech file as the recording's input.

#include "recording_control/recording_start.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A client that gives up closes its socket while the server still writes: no SIGPIPE for that.
#define CPPHTTPLIB_SEND_FLAGS MSG_NOSIGNAL
#include <httplib.h>

#include <fmt/format.h>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "engine/event_loop/llm/llm_facade_factory.hpp"
#include "engine/init.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "engine/slot_key_view.hpp"
#include "error/engine_error.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "facade/engine_slot.hpp"
#include "features/develop_features.hpp"
#include "host/headless_host.hpp"
#include "initialize_engine/engine.hpp"
#include "json/tree.hpp"
#include "llm/llm_registrations.hpp"
#include "llm/scripted_models.hpp"
#include "llm/template_resolver.hpp"
#include "llm_tasks/proofread_task_setup.hpp"
#include "llm_tasks/summarization_task_setup.hpp"
#include "llm_tasks/translation_task_setup.hpp"
#include "log/testing/log_capture.hpp"
#include "models/catalogue.hpp"
#include "models/model_paths.hpp"
#include "ort/data_directory.hpp"
#include "pyannote/embedded_segmentation_model.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "secure_store/api_key_store.hpp"
#include "secure_store/secret_file.hpp"
#include "services/cloud/openai_transcriber.hpp"
#include "services/cloud/transcription_http.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "test_paths.hpp"
#include "testing/child_processes.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/history/history_state.hpp"
#include "wespeaker/model_type.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ok;

const fs::path FIXTURES = RAZUVOD_FIXTURES_DIR;

// How long a test waits for another thread before it fails.
constexpr auto WAIT_LIMIT = 5s;

// Waits until `condition` holds, `limit` at most; whether it came to hold.
bool eventually(const std::function<bool()>& condition,
                std::chrono::steady_clock::duration limit = WAIT_LIMIT) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class RecordingStartTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        engine::init();  // sqlite-vec for the speaker store
        fs::create_directories(data_dir() / "resources" / "models");
        fs::copy_file(FIXTURES / "whisper_tiny.bin",
                      data_dir() / "resources" / "models" / "2f038bdf.bin");
        const fs::path embedded = data_dir() / "resources" / "embedded";
        fs::create_directories(embedded);
        fs::copy_file(FIXTURES / "segmentation.onnx",
                      embedded / engine::pyannote::SEGMENTATION_MODEL_FILE_NAME);
        fs::copy_file(FIXTURES / "speaker_embedding.onnx",
                      embedded / std::string(engine::wespeaker_model_file_name(
                                     EngineSettings{}.speaker_embedding_model)));
        ort::set_data_directory(data_dir());
        std::ofstream(dir.path() / "machine-id") << "0123456789abcdef0123456789abcdef\n";

        settings = std::make_shared<ManagedSettings>(ok(EngineSettings::load(data_dir())));
        history = std::make_shared<transcript::HistoryState>(
            ok(engine::TranscriptManager::create(
                {.transcripts_dir = dir.path() / "transcripts",
                 .history_db_path = dir.path() / "transcripts" / "history.db",
                 .create_session_dirs = true,
                 .auto_save = true})),
            [](const fs::path&) -> Result<void> { return {}; });
        services->app_data_dir = [data = data_dir()] { return data; };
        services->create_embedding_store = [path = dir.path() / "speaker.db"] {
            return engine::SpeakerStore::create(path);
        };
        services->api_keys.store = std::make_shared<secure_store::SecretStore>(
            nullptr, std::make_unique<secure_store::SecretFile>(dir.path() / "secrets"));
        services->api_keys.machine_id.candidates = {dir.path() / "machine-id"};
        services->session_folder_name = [] { return std::string("session"); };

        ManagedState& state = host.state();
        state.manage(recording);
        state.manage(settings);
        state.manage(std::make_shared<develop_features::ManagedDevelopFeatures>());
        state.manage(history);
        state.manage(services);
        events::events().mount(host.handle());

        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create(engine_options()));
        engine::RAZUVOD_ENGINE.lock()->set_error_callback([app = host.handle()](ErrorStack error) {
            handle_engine_error(app, std::move(error));
        });

        fs::create_directories(output_dir());
        const auto handle = recording->lock();
        handle->output_dir = output_dir();
        handle->transcription_model = models::AIModelType::TranscribeLightWeight;
    }
    void TearDown() override {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        LogCaptureTest::TearDown();
    }

    // How the test's engine builds its services.
    virtual engine::RazuvodEngineOptions engine_options() const { return {}; }

    // Why the last start failed, as the start logged it.
    std::string start_failure() const {
        std::string found;
        for (const log::testing::CapturedEvent& event : events()) {
            if (event.message.starts_with("Starting transcription failed")) {
                found = event.message;
            }
        }
        return found;
    }

    fs::path data_dir() const { return dir.path() / "data"; }
    fs::path output_dir() const { return dir.path() / "out"; }

    // The fixture speech file becomes the next recording's one input, written as text.
    void choose_speech_file(const fs::path& file = FIXTURES / "speech.wav") {
        recording->lock()->add_audio_file_input(file, AudioDeviceOutputType::Text);
    }

    Answer start() { return testing::call(host, "engine_start"); }
    engine::TranscriptInstanceKey started() { return started_key(start()); }
    engine::TranscriptInstanceKey started_key(const Answer& answer) const {
        EXPECT_TRUE(answer.resolved) << answer.json << "\n" << start_failure();
        const json::Tree key = json::Tree::parse(answer.json);
        return engine::TranscriptInstanceKeyView{key.at("idx").get<std::uint32_t>(),
                                                 key.at("version").get<std::uint32_t>()}
            .to_key();
    }
    json::Tree rejected() {
        const Answer answer = start();
        EXPECT_FALSE(answer.resolved) << answer.json;
        return json::Tree::parse(answer.json);
    }

    std::vector<std::string> payloads(std::string_view name) const { return sink().payloads(name); }
    const RecordingEventSink& sink() const {
        return static_cast<const RecordingEventSink&>(const_cast<HeadlessHost&>(host).event_sink());
    }

    std::vector<engine::TranscriptAudioPipelineEventSender> open_pipelines() const {
        return engine::RAZUVOD_ENGINE.lock()->get_all_transcript_pipelines();
    }
    bool session_active() { return history->read()->has_active_session(); }

    // Ends the recording as the stop and finalize commands do: its pipelines finish, the
    // instance closes and the history session is finished.
    void end_recording(engine::TranscriptInstanceKey key) {
        for (const auto& pipeline : open_pipelines()) {
            ok(engine::finish_until_gone(pipeline));
        }
        const std::optional<engine::TranscriptInstanceEventSender> instance =
            engine::RAZUVOD_ENGINE.lock()->transcript_instance(key);
        ASSERT_TRUE(instance.has_value());
        const std::optional<std::string> session_id = ok(engine::history_session_id(*instance));
        ASSERT_TRUE(session_id.has_value());
        ok(engine::RAZUVOD_ENGINE.lock()->close_transcript_instance(key));
        ok(history->write()->finish_session(*session_id));
    }

    test_support::TempDir dir{"razuvod-recording-start"};
    HeadlessHost host{commands::command_table()};
    std::shared_ptr<ManagedEngineState> recording = std::make_shared<ManagedEngineState>();
    std::shared_ptr<ManagedSettings> settings;
    std::shared_ptr<transcript::HistoryState> history;
    std::shared_ptr<RecordingStartServices> services =
        std::make_shared<RecordingStartServices>(RecordingStartServices::system());
};

TEST_F(RecordingStartTest, AStartedRecordingTranscribesIntoItsSessionUntilItIsEnded) {
    choose_speech_file();

    const engine::TranscriptInstanceKey key = started();

    EXPECT_TRUE(session_active());
    EXPECT_EQ(payloads("transcript-history-updated-event"), std::vector<std::string>{"null"});
    EXPECT_TRUE(fs::exists(output_dir() / "session" / "speech.wav.txt"));
    EXPECT_EQ(recording->lock()->output_dir, output_dir());
    const Answer listed = testing::call(host, "get_transcript_instances");
    EXPECT_EQ(json::Tree::parse(listed.json),
              json::Tree::array({{{"idx", key.data.idx}, {"version", key.data.version}}}));
    ASSERT_EQ(open_pipelines().size(), 1u);

    end_recording(key);

    EXPECT_FALSE(session_active());
    EXPECT_EQ(json::Tree::parse(testing::call(host, "get_transcript_instances").json),
              json::Tree::array());
    const Result<void> again = engine::RAZUVOD_ENGINE.lock()->close_transcript_instance(key);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(engine::root_is(again.error(), engine::EngineError::Kind::NotFound));
    ASSERT_TRUE(eventually([&] { return !payloads("transcript-instance-state-event").empty(); }))
        << "the instance reported no run state to the page";
    EXPECT_NE(payloads("transcript-instance-state-event").front().find(R"("instanceKey":)"),
              std::string::npos);
}

TEST_F(RecordingStartTest, AStartWhileASessionIsActiveLeavesTheRunningRecordingAlone) {
    choose_speech_file();
    const engine::TranscriptInstanceKey running = started();
    const auto pipelines = open_pipelines();
    ASSERT_EQ(pipelines.size(), 1u);

    choose_speech_file();
    const json::Tree refused = rejected();

    EXPECT_EQ(refused["type"], "Engine");
    EXPECT_NE(refused["message"].get<std::string>().find("Session already active"),
              std::string::npos)
        << refused;
    EXPECT_FALSE(engine::is_finished(pipelines[0]));
    EXPECT_EQ(open_pipelines().size(), 1u);
    end_recording(running);
}

TEST_F(RecordingStartTest, AFailedStartLeavesNoSessionInstanceOrPipeline) {
    // A registered speaker who is also pre-added fails once the capture already runs.
    ok(services->create_embedding_store()->add_speaker("Ann", std::vector<float>(256, 0.5F),
                                                       engine::SQLColor{1, 2, 3, 255}));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* type;
        std::string message_part;
    };
    const auto file_of = [&](const char* name, std::string_view content) {
        const fs::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    const std::string noise = {'\x13', '\x9f', '\x00', '\x7e', '\xc4', '\x01', '\xfe', '\x55'};
    const std::vector<Case> cases = {
        {"missing audio file", [&] { choose_speech_file(dir.path() / "missing.wav"); }, "Io", ""},
        {"an empty output folder",
         [&] {
             choose_speech_file();
             recording->lock()->output_dir = fs::path();
         },
         "OutputDirNotSet", "Output directory is not set"},
        // Moved or deleted since it was chosen: refused, never made again.
        {"a missing output folder",
         [&] {
             choose_speech_file();
             recording->lock()->output_dir = output_dir() / "moved";
         },
         "OutputDirNotFound",
         "保存先フォルダー「" + (output_dir() / "moved").string() + "」が見つかりません。"},
        {"random bytes named .wav",
         [&] {
             recording->lock()->output_dir = output_dir();
             choose_speech_file(file_of("noise.wav", noise));
         },
         "Engine", "noise.wav: "},
        {"an empty .wav", [&] { choose_speech_file(file_of("empty.wav", "")); }, "Engine",
         "empty.wav: "},
        {"text named .mp3",
         [&] { choose_speech_file(file_of("notes.mp3", "meeting notes, not audio\n")); }, "Engine",
         "notes.mp3: "},
        {"online recogniser without a key",
         [&] {
             choose_speech_file();
             const auto handle = recording->lock();
             handle->transcription_model.reset();
             handle->use_online_transcriber = true;
         },
         "TranscriptionModelNotSet", ""},
        {"a name both registered and pre-added",
         [&] {
             choose_speech_file();
             const auto handle = recording->lock();
             handle->transcription_model = models::AIModelType::TranscribeLightWeight;
             handle->speakers_from_store = {"Ann"};
             settings->lock()->pre_add_speakers = {"Ann"};
         },
         "Engine", "Ann"},
    };
    const auto folders_in = [](const fs::path& folder) {
        std::error_code missing;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder, missing), fs::directory_iterator()));
    };
    const fs::path session_data = dir.path() / "transcripts" / "sessions";
    for (const Case& c : cases) {
        c.prepare();
        const json::Tree refused = rejected();
        EXPECT_EQ(refused["type"], c.type) << c.name << ": " << refused;
        EXPECT_NE(refused["message"].get<std::string>().find(c.message_part), std::string::npos)
            << c.name << ": " << refused;
        EXPECT_FALSE(session_active()) << c.name;
        // Nothing is left behind, however far the start came: no session folder in the output
        // folder, no session data and no row in the history.
        EXPECT_EQ(folders_in(output_dir()), 0u) << c.name;
        EXPECT_EQ(folders_in(session_data), 0u) << c.name;
        EXPECT_EQ(ok(history->write()->history_db().get_statistics()).total_sessions, 0) << c.name;
        // A finished pipeline's loop may still be ending; it captures no more.
        for (const auto& pipeline : open_pipelines()) {
            EXPECT_FALSE(engine::pause(pipeline).has_value()) << c.name;
        }
        EXPECT_TRUE(engine::RAZUVOD_ENGINE.lock()->get_all_transcript_instance_keys().empty())
            << c.name;
    }

    EXPECT_FALSE(fs::exists(output_dir() / "moved"));
    // Nothing is left in the way of the next start.
    recording->lock()->output_dir = output_dir();
    recording->lock()->speakers_from_store.clear();
    settings->lock()->pre_add_speakers.clear();
    choose_speech_file();
    end_recording(started());
}

TEST_F(RecordingStartTest, AFailingLlmSetUpIsShownAndAGoneLlamaDeviceIsCleared) {
    services->setup_summarization_task = [](const LlmTaskContext&) -> Result<void> {
        return fail(engine::EngineError::not_found("LLM"));
    };
    ok(settings->lock()->set_llama_cpp_gpu_device_info(
        ggml::GGMLDeviceSettings{.name = "Gone GPU", .backend = ggml::Backend::Vulkan}));
    choose_speech_file();

    const engine::TranscriptInstanceKey key = started();

    ASSERT_TRUE(eventually([&] { return !payloads("engine-error-event").empty(); }))
        << "the failed LLM set-up was not shown to the page";
    EXPECT_EQ(payloads("engine-error-event").size(), 1u);
    EXPECT_FALSE(ok(EngineSettings::load(data_dir())).llama_cpp_gpu_device_info.has_value());
    end_recording(key);
}

// LLM loops whose models are scripted, for the recording's proofreading and translation.
class LlmRecordingStartTest : public RecordingStartTest {
  protected:
    void SetUp() override {
        RecordingStartTest::SetUp();
        engine::llm::set_runtime_template_root(dir.path() / "templates");
        std::ofstream(dir.path() / "model.gguf") << "model";
        for (const models::AIModelType model :
             {models::AIModelType::Gemma4_E2B_IT, models::AIModelType::TranslateGemma4B}) {
            engine::LLMConfig config;
            config.local().provider_config.model_path = dir.path() / "model.gguf";
            config.local().template_model_name = "scripted";
            engine::RAZUVOD_ENGINE.lock()->add_llm(model, std::move(config));
        }
        services->setup_proofread_task = llm_tasks::setup_proofread_task;
        services->setup_translation_task = llm_tasks::setup_translation_task;
    }

    engine::RazuvodEngineOptions engine_options() const override {
        engine::RazuvodEngineOptions options;
        options.llm_facade_factory = llm_models.factory();
        return options;
    }

    mutable engine::testing::ScriptedModels llm_models;
};

TEST_F(LlmRecordingStartTest, ARecordingWithProofreadingAndTranslationStartsBothLoops) {
    {
        const auto locked = settings->lock();
        locked->llm_proofread_transcript_model_mode =
            TranscriptLlmProofreadModelMode::enabled(models::AIModelType::Gemma4_E2B_IT);
        locked->translate_transcript = true;
    }
    choose_speech_file();

    const engine::TranscriptInstanceKey key = started();

    {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        EXPECT_TRUE(engine->transcript_proofread_with_instance_key(key).has_value());
        EXPECT_TRUE(engine->transcript_translate_with_instance_key(key).has_value());
    }
    EXPECT_EQ(llm_models.starts(), 2u);
    EXPECT_TRUE(payloads("engine-error-event").empty());
    end_recording(key);
}

TEST_F(RecordingStartTest, TheSettingsStayFreeWhileTheStartWaitsForTheSessionLoop) {
    choose_speech_file();
    recording->lock()->speakers_from_store = {"Nobody"};  // not registered: no request follows
    settings->lock()->pre_add_speakers = {"Zoe"};

    // The store opened for the registered speakers, once the session's instance is open, is
    // the last step before the pre-added speakers: the session's loop is held there until
    // the test releases it, so the start's next request waits for it.
    std::promise<engine::TranscriptInstanceEventSender> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder;
    services->create_embedding_store = [&, open = services->create_embedding_store] {
        std::optional<engine::TranscriptInstanceEventSender> instance;
        {
            const auto engine = engine::RAZUVOD_ENGINE.lock();
            const auto keys = engine->get_all_transcript_instance_keys();
            if (!keys.empty() && !holder.joinable()) {
                instance = engine->transcript_instance(keys.front());
            }
        }
        if (instance) {
            auto entered = std::make_shared<std::promise<void>>();
            std::future<void> running = entered->get_future();
            holder = std::thread([&held, entered, released, instance = *instance] {
                (void)engine::execute(instance, [&](engine::TranscriptInstance&) -> Result<void> {
                    entered->set_value();
                    held.set_value(instance);
                    released.wait();
                    return {};
                });
            });
            (void)running.wait_for(WAIT_LIMIT);
        }
        return open();
    };

    std::future<Answer> answer = std::async(std::launch::async, [this] { return start(); });
    std::future<engine::TranscriptInstanceEventSender> held_instance = held.get_future();
    const bool loop_held = held_instance.wait_for(WAIT_LIMIT) == std::future_status::ready;
    bool request_waits = false;
    bool settings_free = false;
    std::future<void> settings_taken;
    if (loop_held) {
        const engine::TranscriptInstanceEventSender instance = held_instance.get();
        request_waits = eventually([&] { return instance.waiting_event_count() > 0; });
        settings_taken = std::async(std::launch::async, [this] { (void)settings->lock(); });
        settings_free = settings_taken.wait_for(WAIT_LIMIT) == std::future_status::ready;
    }
    release.set_value();
    const engine::TranscriptInstanceKey key = started_key(answer.get());
    if (holder.joinable()) {
        holder.join();
    }

    EXPECT_TRUE(loop_held) << "the session's loop was never held";
    EXPECT_TRUE(request_waits) << "no request reached the held loop";
    EXPECT_TRUE(settings_free) << "the start kept the settings locked while it waited for the "
                                  "session's loop";
    const std::optional<engine::TranscriptInstanceEventSender> instance =
        engine::RAZUVOD_ENGINE.lock()->transcript_instance(key);
    ASSERT_TRUE(instance.has_value());
    const std::vector<engine::SpeakerV1> speakers = ok(engine::get_all_speakers(*instance));
    EXPECT_TRUE(std::any_of(speakers.begin(), speakers.end(), [](const engine::SpeakerV1& speaker) {
        return speaker.name == "Zoe";
    })) << "the pre-added speaker is missing";
    end_recording(key);
}

TEST_F(RecordingStartTest, TwoStartsIntoOneOutputFolderGetSiblingSessionFolders) {
    choose_speech_file();
    end_recording(started());
    choose_speech_file();
    end_recording(started());

    EXPECT_TRUE(fs::is_directory(output_dir() / "session"));
    EXPECT_TRUE(fs::is_directory(output_dir() / "session_1"));
    EXPECT_TRUE(fs::exists(output_dir() / "session_1" / "speech.wav.txt"));
}

// The online recogniser's service on a loopback port. It answers every request with the one
// reply it was given, or, given none, takes each request in and stays silent until it is
// dropped. After each error reply but every MAX_ATTEMPTS-th, the recogniser waits on `clock`
// before it asks again; the service moves that clock on once the wait has begun.
class LoopbackTranscriptionService {
  public:
    struct Reply {
        int status;
        std::string body;
    };

    LoopbackTranscriptionService(std::optional<Reply> reply, rt::FakeClock& clock)
        : reply_(std::move(reply)), clock_(clock) {
        server_.Post(std::string(engine::TRANSCRIPTION_PATH),
                     [this](const httplib::Request& request, httplib::Response& response) {
                         answer(request, response);
                     });
        port_ = server_.bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop() before the server runs would be lost and the thread never end.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
        if (reply_ && (reply_->status < 200 || reply_->status > 299)) {
            retry_driver_ = std::thread([this] { drive_retry_waits(); });
        }
    }
    ~LoopbackTranscriptionService() {
        {
            std::lock_guard lock(mutex_);
            dropped_ = true;
        }
        changed_.notify_all();
        if (retry_driver_.joinable()) {
            retry_driver_.join();
        }
        server_.stop();
        listener_.join();
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The successful replies' texts in turn from the next request on, the last one repeated.
    void reply_in_turn(std::vector<std::string> texts) {
        std::lock_guard lock(mutex_);
        texts_in_turn_ = std::move(texts);
    }
    // The Authorization headers of the requests so far.
    std::vector<std::string> authorizations() {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }

  private:
    void answer(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        authorizations_.push_back(request.get_header_value("Authorization"));
        changed_.notify_all();
        if (!reply_) {
            changed_.wait(lock, [&] { return dropped_; });
            return;
        }
        response.status = reply_->status;
        if (texts_in_turn_.empty()) {
            response.set_content(reply_->body, "application/json");
            return;
        }
        const std::size_t turn = std::min(replied_++, texts_in_turn_.size() - 1);
        response.set_content(nlohmann::json{{"text", texts_in_turn_[turn]}}.dump(),
                             "application/json");
    }

    void drive_retry_waits() {
        std::size_t driven = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return dropped_ || authorizations_.size() > driven; });
                if (dropped_) {
                    return;
                }
            }
            ++driven;
            if (driven % engine::OpenAITranscriber::MAX_ATTEMPTS != 0) {
                clock_.wait_for_sleepers(1);
                clock_.advance(engine::OpenAITranscriber::RETRY_WAIT);
            }
        }
    }

    const std::optional<Reply> reply_;
    rt::FakeClock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> authorizations_;
    std::vector<std::string> texts_in_turn_;
    std::size_t replied_ = 0;
    bool dropped_ = false;
    httplib::Server server_;
    int port_ = 0;
    std::thread listener_;
    std::thread retry_driver_;
};

constexpr std::string_view API_KEY = "sk-loopback-5e1d";

// How long a test waits for the online recogniser's outcome before it fails: a stalled request
// is noticed up to five seconds after its stall time, once for each batch already sent.
constexpr auto ONLINE_WAIT_LIMIT = 60s;

// Recordings with the online recogniser and a stored key. The fixtures below choose the
// service's reply (none: it stalls); the engine sends to it with a one-second stall time.
class OnlineRecordingStartTest : public RecordingStartTest {
  protected:
    explicit OnlineRecordingStartTest(
        std::optional<LoopbackTranscriptionService::Reply> reply = std::nullopt)
        : service(std::move(reply), clock) {}

    void SetUp() override {
        RecordingStartTest::SetUp();
        // The whole speech file is one segment, so it reaches the recogniser in one piece.
        fs::copy_file(
            FIXTURES / "segmentation_one_speaker.onnx",
            data_dir() / "resources" / "embedded" / engine::pyannote::SEGMENTATION_MODEL_FILE_NAME,
            fs::copy_options::overwrite_existing);
        ok(secure_store::set_openai_api_key(API_KEY, services->api_keys));
        choose_speech_file();
        const auto handle = recording->lock();
        handle->transcription_model.reset();
        handle->use_online_transcriber = true;
    }

    engine::RazuvodEngineOptions engine_options() const override {
        engine::HttpLimits limits;
        limits.stall_timeout = 1s;
        return {.cloud_transcriber = {
                    .base_address = service.address(), .clock = &clock, .limits = limits}};
    }

    // The page's engine errors that contain `part`.
    std::size_t engine_errors_with(std::string_view part) const {
        const std::vector<std::string> shown = payloads("engine-error-event");
        return static_cast<std::size_t>(std::count_if(
            shown.begin(), shown.end(),
            [&](const std::string& payload) { return payload.find(part) != std::string::npos; }));
    }

    // The session's transcript as running text, one transcription after another.
    std::string transcript_text(engine::TranscriptInstanceKey key) {
        const std::optional<engine::TranscriptInstanceEventSender> instance =
            engine::RAZUVOD_ENGINE.lock()->transcript_instance(key);
        if (!instance) {
            return {};
        }
        const Result<std::vector<engine::TranscriptDataV1>> transcriptions =
            engine::get_all_transcriptions(*instance);
        std::string text;
        for (const engine::TranscriptDataV1& transcription :
             transcriptions.value_or(std::vector<engine::TranscriptDataV1>{})) {
            text += transcription.manuscript_text();
        }
        return text;
    }

    rt::FakeClock clock;
    // Declared after the clock it drives, so it stops first.
    LoopbackTranscriptionService service;
};

class RepliedRecordingStartTest : public OnlineRecordingStartTest {
  protected:
    RepliedRecordingStartTest()
        : OnlineRecordingStartTest(
              LoopbackTranscriptionService::Reply{200, R"({"text":"hello from loopback"})"}) {}
};

class RefusedRecordingStartTest : public OnlineRecordingStartTest {
  protected:
    RefusedRecordingStartTest()
        : OnlineRecordingStartTest(LoopbackTranscriptionService::Reply{
              401, R"({"error":{"message":"Incorrect API key provided"}})"}) {}
};

using StalledRecordingStartTest = OnlineRecordingStartTest;

// The service stays silent, and the engine would wait a minute for it.
class StalledAtShutdownRecordingStartTest : public OnlineRecordingStartTest {
  protected:
    engine::RazuvodEngineOptions engine_options() const override {
        engine::RazuvodEngineOptions options = OnlineRecordingStartTest::engine_options();
        options.cloud_transcriber.limits.stall_timeout = engine::DEFAULT_STALL_TIMEOUT;
        return options;
    }
};

TEST_F(RepliedRecordingStartTest, TheServicesTextReachesTheTranscriptWithTheStoredKey) {
    const engine::TranscriptInstanceKey key = started();

    EXPECT_TRUE(eventually(
        [&] { return transcript_text(key).find("hello from loopback") != std::string::npos; },
        ONLINE_WAIT_LIMIT))
        << "the reply's text never reached the transcript: \"" << transcript_text(key) << '"';
    const std::vector<std::string> authorizations = service.authorizations();
    ASSERT_FALSE(authorizations.empty());
    for (const std::string& authorization : authorizations) {
        EXPECT_EQ(authorization, "Bearer " + std::string(API_KEY));
    }
    EXPECT_TRUE(payloads("engine-error-event").empty());
    end_recording(key);
}

// The whole road of a recording's LLM post-processing: the application's three set-ups on the
// scripted model in the real LLM worker program, the recording of the speech file (transcribed
// by the loopback service) stopped as the page stops it, closed once Finished, and its session
// database read again.
class WorkerRecordingTest : public RepliedRecordingStartTest {
  protected:
    static constexpr models::AIModelType MODEL = models::AIModelType::LLMLightWeightJa;
    // The scripted model's one answer, whatever it is asked.
    static constexpr std::string_view ANSWER = "The answer is in the notes. <<ref:1>>";
    // How long each of the recording's phases may take at most, on a loaded machine too (where
    // the endless model's bounded answers take minutes).
    static constexpr auto LIMIT = 600s;

    void SetUp() override {
        // A short folder, so that the worker's socket paths fit.
        ::setenv("XDG_RUNTIME_DIR", sockets.path().c_str(), 1);
        // The tiny models decode on one thread, which a loaded machine cannot keep waiting at
        // barriers: the endless model's bounded answers are thousands of tokens.
        ::setenv("RAZUVOD_TEST_ONE_PROCESSOR", "1", 1);
        RepliedRecordingStartTest::SetUp();
        engine::llm::set_runtime_template_root(dir.path() / "templates");
        const fs::path installed =
            ok(models::get_bin_path(models::builtin_catalogue(), MODEL, data_dir()));
        fs::create_directories(installed.parent_path());
        std::ofstream(installed) << "installed";
        engine::LLMConfig config = ok(llm::llm_config(llm::LLM_REGISTRATIONS.front(), data_dir()));
        config.local().provider_config.model_path = model_path();
        engine::RAZUVOD_ENGINE.lock()->add_llm(MODEL, std::move(config));
        {
            const auto locked = settings->lock();
            locked->summarize_transcript = true;
            locked->summarize_transcript_model = MODEL;
            locked->llm_proofread_transcript_model_mode =
                TranscriptLlmProofreadModelMode::enabled(MODEL);
            locked->translate_transcript = true;
            locked->translate_transcript_model = MODEL;
            locked->translate_transcript_to_language = engine::Language::English;
        }
        services->setup_summarization_task = [](const LlmTaskContext& context) {
            return llm_tasks::setup_summarization_task(context);
        };
        services->setup_proofread_task = llm_tasks::setup_proofread_task;
        services->setup_translation_task = llm_tasks::setup_translation_task;
    }

    // The generated model behind the three tasks.
    virtual fs::path model_path() const { return FIXTURES / "llama_tiny_scripted.gguf"; }

    engine::RazuvodEngineOptions engine_options() const override {
        engine::llm::process::LLMClientOptions worker;
        worker.executable = RZ_REAL_WORKER;
        engine::RazuvodEngineOptions options = RepliedRecordingStartTest::engine_options();
        options.llm_facade_factory = engine::process_facade_factory(worker);
        return options;
    }

    static std::string key_json(engine::TranscriptInstanceKey key) {
        return fmt::format(R"({{"key":{{"idx":{},"version":{}}}}})", key.data.idx,
                           key.data.version);
    }

    // Records the speech file with the three tasks, running `during` once it has started;
    // stops as the page does, waits for Finished unless `close_at_once`, and closes. Answers the
    // session database.
    fs::path record(const std::function<void()>& during, bool close_at_once = false,
                    std::size_t transcriptions_before_stop = 1) {
        const engine::TranscriptInstanceKey key = started();
        const std::optional<engine::TranscriptInstanceEventSender> instance =
            engine::RAZUVOD_ENGINE.lock()->transcript_instance(key);
        EXPECT_TRUE(instance.has_value());
        if (!instance) {
            return {};
        }
        const std::string session_id = ok(engine::history_session_id(*instance)).value_or("");
        during();
        // Stopped once the first transcriptions are in, as the page's user would.
        EXPECT_TRUE(eventually(
            [&] {
                return ok(engine::get_all_transcriptions(*instance)).size() >=
                       transcriptions_before_stop;
            },
            LIMIT));
        for (const char* command : {"transcript_pipeline_stop_capture", "engine_stop"}) {
            const Answer answer = testing::call(host, command);
            EXPECT_TRUE(answer.resolved) << command << ": " << answer.json;
        }
        const Answer postprocess =
            testing::call(host, "transcript_instance_postprocess", key_json(key));
        EXPECT_TRUE(postprocess.resolved) << postprocess.json;
        // A stopped pipeline ends once its queued audio is transcribed and the recogniser has
        // been idle a while; the test ends it as that end does.
        auto pipelines_ending = rt::spawn("end pipelines", [this] {
            for (const auto& pipeline : open_pipelines()) {
                (void)engine::finish_until_gone(pipeline);
            }
        });

        engine::TranscriptInstanceStateReceiver state =
            ok(engine::get_instance_state_watch(*instance));
        const rt::Instant deadline = rt::real_clock().now() + LIMIT;
        while (!close_at_once &&
               state.get_and_mark_seen() != engine::TranscriptInstanceState::Finished) {
            if (rt::select_biased(
                    {state.when_changed(), rt::when_reached(rt::real_clock(), deadline)}) == 1) {
                ADD_FAILURE() << "the session did not finish";
                break;
            }
        }
        // Closing waits for the pipelines and the tasks' last pass: longer than a call's bound.
        testing::CallRecorder closing;
        host.invoke("transcript_instance_finalize",
                    Payload::from_json(nlohmann::json::parse(key_json(key))), closing.resolver());
        EXPECT_TRUE(eventually([&] { return !closing.wait_for(1).empty(); }, LIMIT));
        (void)pipelines_ending.join();
        const std::vector<Answer> closed = closing.answers();
        EXPECT_TRUE(!closed.empty() && closed.front().resolved)
            << (closed.empty() ? "no answer" : closed.front().json);
        const engine::TranscriptSession* session = history->read()->get_session(session_id);
        EXPECT_NE(session, nullptr);
        return session == nullptr ? fs::path()
                                  : *session->internal_session_dir / "transcript_data.db";
    }

    // What the session database holds once it is closed.
    void expect_every_product(const fs::path& database) {
        ASSERT_FALSE(database.empty());
        engine::TranscriptInstance reopened = ok(engine::TranscriptInstance::create(database));
        const std::vector<engine::TranscriptDataV1> transcriptions =
            ok(reopened.get_all_transcriptions());
        ASSERT_FALSE(transcriptions.empty());
        std::size_t intermediate = 0;
        std::size_t final_summaries = 0;
        for (const engine::TranscriptSummaryV1& summary :
             ok(reopened.get_all_transcript_summaries())) {
            EXPECT_EQ(summary.summary, ANSWER);
            ++(summary.is_final ? final_summaries : intermediate);
        }
        EXPECT_GE(intermediate, 1U);
        EXPECT_EQ(final_summaries, 1U);
        for (const engine::TextVariantType type :
             {engine::TextVariantType::Proofread, engine::TextVariantType::Translate}) {
            SCOPED_TRACE(engine::text_variant_type_str(type));
            const auto variants = ok(reopened.get_all_transcription_text_variants_latest(type));
            EXPECT_EQ(variants.size(), transcriptions.size());
        }
        EXPECT_TRUE(payloads("engine-error-event").empty())
            << payloads("engine-error-event").front();
        EXPECT_TRUE(payloads("transcript-llm-failure-event").empty())
            << payloads("transcript-llm-failure-event").front();
    }

    test_support::TempDir sockets{"rzw"};
    // The application's observers listen on the bus all along; a notification sent while
    // nobody listens is an engine error.
    rt::BroadcastReceiver<engine::NotificationType> bus = engine::NotificationCenter::subscribe();
};

TEST_F(WorkerRecordingTest, ARecordingGetsItsSummariesProofreadsAndTranslations) {
    expect_every_product(record([] {}));
}

// 閉じる pressed right after 停止: the close waits for the tasks' last pass.
TEST_F(WorkerRecordingTest, ClosingRightAfterTheStopLosesNoLlmWork) {
    expect_every_product(record([] {}, /*close_at_once=*/true));
}

TEST_F(WorkerRecordingTest, AWorkerKilledDuringTheRecordingIsRecoveredAndNothingIsLost) {
    expect_every_product(record([] {
        // The model started with the set-ups: its worker is this test's one child process.
        const std::vector<pid_t> workers = test_support::child_processes();
        ASSERT_EQ(workers.size(), 1U);
        ASSERT_EQ(::kill(workers[0], SIGKILL), 0);
    }));
}

// The fixture speech `times` times over, as one 16 kHz mono WAV file in `folder` (the speech
// file's own header is 44 bytes long).
fs::path speech_repeated(const fs::path& folder, int times) {
    std::ifstream in(FIXTURES / "speech.wav", std::ios::binary);
    std::string speech((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    speech.erase(0, 44);
    std::string samples;
    for (int i = 0; i < times; ++i) {
        samples += speech;
    }
    auto le = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return out;
    };
    const auto size = static_cast<std::uint32_t>(samples.size());
    const fs::path file = folder / "speech_repeated.wav";
    std::ofstream(file, std::ios::binary)
        << "RIFF" << le(36 + size, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2)
        << le(16000, 4) << le(32000, 4) << le(2, 2) << le(16, 2) << "data" << le(size, 4)
        << samples;
    return file;
}

// The same road on a model that never emits its end token: every answer runs to its bound. The
// recording is 209 s of speech, which the segmenter cuts once it holds more than 80 s (at 90 s
// and 180 s): three transcriptions.
class EndlessWorkerRecordingTest : public WorkerRecordingTest {
  protected:
    static constexpr std::array<std::string_view, 3> SAID = {
        "the first words here", "a runaway words here", "the third words here"};

    void SetUp() override {
        WorkerRecordingTest::SetUp();
        choose_speech_file(speech_repeated(dir.path(), 70));
        service.reply_in_turn({SAID.begin(), SAID.end()});
    }

    fs::path model_path() const override { return FIXTURES / "llama_tiny_endless.gguf"; }

    // How many transcriptions the recording makes.
    std::size_t spoken() const { return SAID.size(); }
    fs::path record_all() {
        return record([] {}, false, spoken());
    }

    // The last event of the name told of each transcription.
    std::map<std::int64_t, json::Tree> last_told(std::string_view name) const {
        std::map<std::int64_t, json::Tree> last;
        for (const std::string& payload : payloads(name)) {
            json::Tree event = json::Tree::parse(payload);
            const auto id = event.at("transcriptionId").get<std::int64_t>();
            last.insert_or_assign(id, std::move(event));
        }
        return last;
    }

    // The failure events of the session, by task.
    std::vector<json::Tree> failures() const {
        std::vector<json::Tree> events;
        for (const std::string& payload : payloads("transcript-llm-failure-event")) {
            events.push_back(json::Tree::parse(payload));
        }
        return events;
    }
};

TEST_F(EndlessWorkerRecordingTest, AnswersThatNeverEndAreNotStoredAndEachTaskSaysSoOnce) {
    const fs::path database = record_all();
    ASSERT_FALSE(database.empty());
    {
        engine::TranscriptInstance reopened = ok(engine::TranscriptInstance::create(database));
        const std::vector<engine::TranscriptDataV1> transcriptions =
            ok(reopened.get_all_transcriptions());
        ASSERT_EQ(transcriptions.size(), spoken());
        EXPECT_TRUE(ok(reopened.get_all_transcript_summaries()).empty())
            << "a summary cut by its bound was stored";
        EXPECT_TRUE(ok(reopened.get_all_transcription_text_variants_latest(
                           engine::TextVariantType::Translate))
                        .empty())
            << "a translation cut by its bound was stored";
        // Every transcription keeps its input as its proofread text where the answers never
        // ended.
        const auto proofreads = ok(reopened.get_all_transcription_text_variants_latest(
            engine::TextVariantType::Proofread));
        EXPECT_EQ(proofreads.size(), transcriptions.size());
        for (const auto& [transcription_id, variant] : proofreads) {
            EXPECT_EQ(variant.text.find(ANSWER), std::string::npos) << variant.text;
        }
    }

    std::vector<std::string> tasks;
    for (const json::Tree& failure : failures()) {
        tasks.push_back(failure.at("failedTask").get<std::string>());
        EXPECT_EQ(failure.at("model").get<std::string>(), models::ai_model_type_name(MODEL));
        EXPECT_EQ(failure.at("error").at("type").get<std::string>(), "DisplayToUser");
        // The text form of DisplayToUser: the model's answers did not end within their bound;
        // the tasks that go through the transcriptions one by one stop at the third cut in a
        // row, which is the recording's last.
        EXPECT_EQ(
            failure.at("error").at("message").get<std::string>(),
            tasks.back() == "Summarize"
                ? "Error: モデルの応答が上限内に終わりませんでした。"
                : "Error: "
                  "モデルの応答が3件続けて上限内に終わらなかったため、以降の処理を止めました。")
            << tasks.back();
    }
    std::ranges::sort(tasks);
    EXPECT_EQ(tasks, (std::vector<std::string>{"Proofread", "Summarize", "Translate"}));
    EXPECT_TRUE(payloads("engine-error-event").empty()) << payloads("engine-error-event").front();
    // What the page was told last of each translation: it failed, and its streamed text is gone.
    const std::map<std::int64_t, json::Tree> translations_told =
        last_told("transcript-variant-text-added-event");
    EXPECT_EQ(translations_told.size(), spoken());
    for (const auto& [id, event] : translations_told) {
        EXPECT_EQ(event.at("status").get<std::string>(), "Error") << id;
        EXPECT_EQ(event.at("variant").at("text").get<std::string>(), "") << id;
    }
}

// A model that runs away on one transcription only (the worker's "runaway" script: on the
// transcription that says so it writes until its bound) and answers the others, on the same
// three transcriptions.
class RunawayWorkerRecordingTest : public EndlessWorkerRecordingTest {
  protected:
    void SetUp() override {
        // The worker picks its script by the model file's name; the file must exist.
        std::ofstream(model_path()) << "scripted";
        EndlessWorkerRecordingTest::SetUp();
    }

    fs::path model_path() const override { return dir.path() / "runaway"; }
};

TEST_F(RunawayWorkerRecordingTest, OneRunawayTranscriptionCostsOnlyItsOwnProofreadAndTranslation) {
    const fs::path database = record_all();
    ASSERT_FALSE(database.empty());
    engine::TranscriptInstance reopened = ok(engine::TranscriptInstance::create(database));
    const std::vector<engine::TranscriptDataV1> transcriptions =
        ok(reopened.get_all_transcriptions());
    ASSERT_EQ(transcriptions.size(), SAID.size());
    std::map<std::int64_t, std::string> proofread;
    for (auto& [id, variant] : ok(reopened.get_all_transcription_text_variants_latest(
             engine::TextVariantType::Proofread))) {
        proofread.emplace(id, std::move(variant.text));
    }
    std::map<std::int64_t, std::string> translated;
    for (auto& [id, variant] : ok(reopened.get_all_transcription_text_variants_latest(
             engine::TextVariantType::Translate))) {
        translated.emplace(id, std::move(variant.text));
    }
    for (const engine::TranscriptDataV1& transcription : transcriptions) {
        const std::string text = transcription.manuscript_text();
        SCOPED_TRACE(text);
        if (text.find("runaway") != std::string::npos) {
            // Its input kept; its translation failed.
            EXPECT_EQ(proofread[transcription.id], text);
            EXPECT_FALSE(translated.contains(transcription.id));
        } else {
            EXPECT_EQ(proofread[transcription.id], text + "。");
            EXPECT_EQ(translated[transcription.id], text);
        }
    }
    // Proofreading and translation tell of the one transcription once, at the end.
    std::vector<std::string> tasks;
    for (const json::Tree& failure : failures()) {
        const std::string task = failure.at("failedTask").get<std::string>();
        tasks.push_back(task);
        if (task != "Summarize") {
            EXPECT_EQ(failure.at("error").at("message").get<std::string>(),
                      "Error: モデルの応答が1件で上限内に終わりませんでした。");
        }
    }
    std::ranges::sort(tasks);
    EXPECT_EQ(std::ranges::count(tasks, "Proofread"), 1);
    EXPECT_EQ(std::ranges::count(tasks, "Translate"), 1);
    EXPECT_TRUE(payloads("engine-error-event").empty()) << payloads("engine-error-event").front();
}

TEST_F(RefusedRecordingStartTest, TheServicesErrorMessageIsShownAndNothingIsTranscribed) {
    const engine::TranscriptInstanceKey key = started();

    EXPECT_TRUE(eventually([&] { return engine_errors_with("Incorrect API key provided") > 0; },
                           ONLINE_WAIT_LIMIT))
        << "the refused transcription was not shown to the page";
    EXPECT_GE(service.authorizations().size(),
              static_cast<std::size_t>(engine::OpenAITranscriber::MAX_ATTEMPTS));
    EXPECT_EQ(transcript_text(key), "");
    end_recording(key);
}

TEST_F(StalledRecordingStartTest, AStalledServiceIsShownAsALostConnection) {
    const engine::TranscriptInstanceKey key = started();

    EXPECT_TRUE(eventually([&] { return engine_errors_with("Internet lost connection") > 0; },
                           ONLINE_WAIT_LIMIT))
        << "the stalled transcription was not shown to the page";
    EXPECT_FALSE(service.authorizations().empty());
    EXPECT_EQ(transcript_text(key), "");
    end_recording(key);
}

TEST_F(StalledAtShutdownRecordingStartTest,
       ShutdownAbandonsAStalledTransferAfterItsBoundAndReportsTheTranscription) {
    started();
    ASSERT_TRUE(eventually([&] { return !service.authorizations().empty(); }, ONLINE_WAIT_LIMIT))
        << "no transcription reached the service";

    std::atomic<bool> ended = false;
    std::thread shutting_down([&] {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown(clock);
        }
        ended = true;
    });
    // Time moves on the engine's clock until the shutdown has ended; the real-time limit stays
    // well below the transfer's own stall time.
    const bool in_time = eventually(
        [&] {
            clock.advance(1s);
            return ended.load();
        },
        30s);
    shutting_down.join();
    EXPECT_TRUE(in_time) << "the shutdown waited for the stalled transfer";
    EXPECT_GE(engine_errors_with("the transfer was abandoned at shutdown"), 1u)
        << "the abandoned transcription was not reported";
}

}  // namespace
}  // namespace razuvod::app
