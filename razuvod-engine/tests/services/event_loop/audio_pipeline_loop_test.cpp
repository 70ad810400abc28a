// The audio-pipeline loop on real components: the file device, the generated segmentation
// model, the "Transcriber" loop running whisper.cpp on the generated tiny model (or a recogniser
// slowed on purpose), and a session loop on a temporary "transcript_data.db". The
// speaker-embedding and proofreading loops are stand-ins answering at once.
#include "services/event_loop/audio_pipeline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../pipeline/fake_stream_device.hpp"
#include "burst_clip.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "pyannote/model.hpp"
#include "record/file/file_device.hpp"
#include "runtime/error_adapters.hpp"
#include "save/audio/wav_writer.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "services/whisper/whisper_cpp_transcriber.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

using testing::FakeService;

const std::filesystem::path FIXTURES = RAZUVOD_FIXTURES_DIR;
constexpr AudioSpec CLIP_SPEC{1, 16000, 32, AudioFormat::F32};

using razuvod::test_support::ok;

pyannote::SharedSegmentationModel segmentation_model() {
    auto model = testing::generated_segmentation_model();
    if (!model) {
        throw std::runtime_error("the segmentation fixture does not load");
    }
    return std::move(*model);
}

std::filesystem::path write_clip(const std::filesystem::path& folder, std::vector<float> samples) {
    const std::filesystem::path path = folder / "clip.wav";
    WavFileWriter writer = ok(WavFileWriter::create(path, CLIP_SPEC));
    ok(writer.write(ok(AudioSampleUnsized::create({std::move(samples)}, CLIP_SPEC))));
    ok(writer.finalize());
    return path;
}

std::filesystem::path burst_clip(const std::filesystem::path& folder, int seconds) {
    return write_clip(folder, testing::burst_samples(seconds));
}

// `windows` times the same 10 s, bursts at 3-5 s and 8-10 s: the clip ends in speech, and every
// window of the segmenter sees the same audio, so the generated model finds each burst alike.
std::filesystem::path clip_ending_in_speech(const std::filesystem::path& folder, int windows) {
    std::vector<float> window(3 * 16000, 0.0F);
    std::ranges::copy(testing::burst_samples(7), std::back_inserter(window));
    std::vector<float> samples;
    for (int i = 0; i < windows; ++i) {
        samples.insert(samples.end(), window.begin(), window.end());
    }
    return write_clip(folder, std::move(samples));
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text of each stored transcription as the text file writes it.
std::vector<std::string> row_texts(const std::vector<TranscriptDataV1>& rows) {
    std::vector<std::string> texts;
    for (const TranscriptDataV1& row : rows) {
        std::string text;
        for (const SegmentV1& segment : row.transcript) {
            text += segment.text;
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

// The lines of a transcript text file without their "[mm:ss][mm:ss] " prefix.
std::vector<std::string> line_texts(const std::vector<std::string>& lines) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        texts.push_back(line.size() < 15 ? line : line.substr(15));
    }
    return texts;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::ranges::sort(texts);
    return texts;
}

class AudioPipelineLoopTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        auto created = TranscriberEventLoopState::create(
            speaker.sender(), proofreading.sender(),
            [this](const TranscriberModel& model) -> Result<std::unique_ptr<Transcriber>> {
                return make_recognizer(model);
            });
        auto transcriber_loop = SingletonEventLoop::create<TranscriberEvent>(
            "Transcriber", std::move(created.state), RazuvodEngineErrorCollector(errors.sender),
            std::move(created.data));
        transcriber_handle = std::move(transcriber_loop.loop);
        transcriber.emplace(std::move(transcriber_loop.sender));
        ok(set_transcriber_model(*transcriber, TranscriberModel{TranscriberModel::WhisperCpp{
                                                   .model_path = FIXTURES / "whisper_tiny.bin",
                                                   .gpu_device = std::nullopt,
                                                   .n_threads = 2}}));

        auto instance = ok(TranscriptInstance::create(folder.path() / TRANSCRIPT_DATA_FILE_NAME));
        auto instance_loop = ok(InstanceEventLoop::create<TranscriptInstanceEvent>(
            "TranscriptInstance",
            TranscriptInstanceEventLoopState::create(std::move(instance), INSTANCE_KEY),
            TranscriptInstanceEventData{INSTANCE_KEY, SummarySaveLock()},
            RazuvodEngineErrorCollector(errors.sender)));
        instance_handle = std::move(instance_loop.loop);
        instance_sender.emplace(std::move(instance_loop.sender));
        // The session stays open after its pipeline has ended, as the recording control keeps it.
        session_lease.emplace(ok(get_instance_task_assigner(*instance_sender, "test")));
    }

    void TearDown() override {
        session_lease.reset();
        if (instance_sender) {
            (void)close(*instance_sender);
            instance_sender.reset();
            (void)instance_handle.join();
        }
        transcriber.reset();
        (void)transcriber_handle.join();
        LogCaptureTest::TearDown();
    }

    // The recogniser the transcriber loop builds: whisper.cpp on the tiny model.
    virtual Result<std::unique_ptr<Transcriber>> make_recognizer(const TranscriberModel& model) {
        const auto& whisper = std::get<TranscriberModel::WhisperCpp>(model.choice);
        auto recognizer = std::make_unique<WhisperCppTranscriber>(whisper.model_path, std::nullopt);
        recognizer->set_n_threads(2);
        return recognizer;
    }

    // A file-device pipeline on `clip` with a WAV and a text output in `out`.
    AudioPipeline file_pipeline(const std::filesystem::path& clip,
                                std::optional<std::filesystem::path> out = std::nullopt) {
        const std::filesystem::path outputs = out.value_or(folder.path());
        AudioDevice device{.name = "clip",
                           .spec = CLIP_SPEC,
                           .device = std::make_unique<FileAudioStreamDevice>(clip, CLIP_SPEC),
                           .device_type = AudioDeviceType::File};
        AudioPipeline pipeline = ok(AudioPipeline::new_pyannote_vad(
            "clip", 0, CLIP_SPEC, std::move(device), segmentation_model(),
            make_guarded<std::optional<std::vector<GlossaryTerm>>>(), std::nullopt, {}));
        ok(pipeline.set_language("en"));
        pipeline.set_transcript_output_sender(*transcriber);
        ok(pipeline.setup_record_to_file(outputs / "recording.wav", CLIP_SPEC));
        ok(pipeline.setup_record_to_file(outputs / "transcript.txt", CLIP_SPEC));
        return pipeline;
    }

    // A pipeline on a live device the test drives, with a text output.
    AudioPipeline live_pipeline(std::shared_ptr<testing::FakeStreamState> state) {
        AudioDevice device{.name = "headset",
                           .spec = CLIP_SPEC,
                           .device = std::make_unique<testing::FakeStreamDevice>(std::move(state)),
                           .device_type = AudioDeviceType::Speaker};
        AudioPipeline pipeline = ok(AudioPipeline::new_pyannote_vad(
            "headset", 0, CLIP_SPEC, std::move(device), segmentation_model(),
            make_guarded<std::optional<std::vector<GlossaryTerm>>>(), std::nullopt, {}));
        ok(pipeline.set_language("en"));
        pipeline.set_transcript_output_sender(*transcriber);
        ok(pipeline.setup_record_to_file(folder.path() / "transcript.txt", CLIP_SPEC));
        return pipeline;
    }

    // Starts the pipeline's loop, holding a lease on the transcriber as the recording set-up
    // does.
    TranscriptAudioPipelineEventSender start_loop(
        AudioPipeline pipeline,
        std::optional<TranscriptInstanceEventSender> instance = std::nullopt) {
        auto state = ok(TranscriptAudioPipelineEventLoopState::create(
            instance.value_or(*instance_sender),
            TranscriptAudioPipelineArgs{
                .pipeline = std::move(pipeline),
                .transcriber_task_assigner = ok(get_task_assigner(*transcriber)),
                .device_id = 0}));
        std::string name = state.name();
        // The sender carries the status, as the engine's do.
        TranscriptAudioPipelineEventData data{PIPELINE_KEY, nullptr, state.status_receiver()};
        auto started = ok(InstanceEventLoop::create<TranscriptAudioPipelineEvent>(
            std::move(name), std::move(state), std::move(data),
            RazuvodEngineErrorCollector(errors.sender)));
        pipeline_handle = std::move(started.loop);
        return std::move(started.sender);
    }

    std::vector<TranscriptDataV1> stored_rows() {
        return ok(get_all_transcriptions(*instance_sender));
    }

    static inline const TranscriptInstanceKey INSTANCE_KEY = TranscriptInstanceKey::null();
    static inline const TranscriptAudioPipelineKey PIPELINE_KEY =
        TranscriptAudioPipelineKey::null();

    razuvod::test_support::TempDir folder{"razuvod-audio-pipeline-loop"};
    FakeService<SpeakerEmbeddingEvent> speaker{[](SpeakerEmbeddingEvent event) {
        if (auto* get = std::get_if<SpeakerEmbeddingEvent::GetEmbedding>(&event.request)) {
            static_cast<void>(get->reply.send(std::vector<float>(256, 0.5f)));
        }
    }};
    FakeService<ProofreadingEvent> proofreading{[](ProofreadingEvent event) {
        if (auto* proofread = std::get_if<ProofreadingEvent::ProofreadJa>(&event.request)) {
            static_cast<void>(proofread->reply.send(proofread->text));
        }
    }};
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    SingletonEventLoop transcriber_handle;
    std::optional<TranscriberEventSender> transcriber;
    InstanceEventLoop instance_handle;
    std::optional<TranscriptInstanceEventSender> instance_sender;
    std::optional<TaskAssigner> session_lease;
    InstanceEventLoop pipeline_handle;
};

TEST_F(AudioPipelineLoopTest, AClipReachesTheSessionDatabaseAndTheTextFileOneForOne) {
    AudioPipeline built = file_pipeline(burst_clip(folder.path(), 30));
    // A second transcript file whose every write fails (the device is full): it is dropped,
    // and capture, transcription and the other outputs go on.
    std::filesystem::create_symlink("/dev/full", folder.path() / "full.txt");
    ok(built.setup_record_to_file(folder.path() / "full.txt", CLIP_SPEC));
    const std::shared_ptr<const CapturedAudio> captured = built.captured_audio();
    TranscriptAudioPipelineEventSender pipeline = start_loop(std::move(built));
    const auto status = ok(get_status_watch(pipeline));
    ASSERT_TRUE(start(pipeline));
    auto again = start(pipeline);
    ASSERT_FALSE(again);
    EXPECT_TRUE(root_is(again.error(), EngineError::Kind::TaskAlreadyStarted));
    // The file device lets go of its sender at the end of the file: the chain runs dry.
    sink->wait_for("Audio pipeline output task finished: 0");
    ASSERT_TRUE(finish(pipeline));
    EXPECT_TRUE(pipeline_handle.join());
    EXPECT_TRUE(is_finished(pipeline));
    EXPECT_TRUE(finish(pipeline)) << "a finished loop counts as finished";

    const std::vector<TranscriptDataV1> rows = stored_rows();
    const std::vector<std::string> lines = lines_of(folder.path() / "transcript.txt");
    ASSERT_FALSE(rows.empty());
    // The rows come back in time order, the lines in delivery order; runs of two speakers can
    // start together, so they are compared as sets.
    EXPECT_EQ(sorted(line_texts(lines)), sorted(row_texts(rows)));
    for (const TranscriptDataV1& row : rows) {
        EXPECT_EQ(row.device_id, 0);
        EXPECT_FALSE(row.transcript.empty());
    }
    // The whole clip was recorded, and counted as captured.
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "recording.wav"),
              std::filesystem::file_size(folder.path() / "clip.wav"));
    EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(captured->length()),
              std::chrono::seconds(30));
    EXPECT_EQ(status.get().captured_length, captured->length()) << "the status's last word";
    EXPECT_GE(sink->count("Audio pipeline stopped: 0"), 1u);
    EXPECT_EQ(sink->count_starting_with("A transcript output of audio pipeline 0 failed"), 1u);
    EXPECT_EQ(sink->count_starting_with("Error in transcript audio pipeline task"), 0u);
}

TEST_F(AudioPipelineLoopTest, ForceCancelWhileFinishingEndsTheQueuedBatchesQuietly) {
    TranscriptAudioPipelineEventSender pipeline =
        start_loop(file_pipeline(burst_clip(folder.path(), 60)));
    auto backlog = ok(get_state_watch_receiver(*transcriber));
    ASSERT_TRUE(start(pipeline));
    // Batches wait behind the one being transcribed.
    while (backlog.get().waiting_count < 2) {
        ASSERT_TRUE(backlog.changed());
    }

    ASSERT_TRUE(finish(pipeline));
    ASSERT_TRUE(force_cancel_transcribe(pipeline));
    EXPECT_TRUE(pipeline_handle.join());

    EXPECT_GE(sink->count("Received force cancel event: TranscriptAudioPipeline device 0"), 1u);
    EXPECT_EQ(sink->count_starting_with("Error in transcript audio pipeline task"), 0u);
    const std::vector<TranscriptDataV1> rows = stored_rows();
    EXPECT_EQ(rows.size(), lines_of(folder.path() / "transcript.txt").size());
    EXPECT_LT(rows.size(), 12u) << "the twelve bursts were not all transcribed";
    // The transcriber loop served the cancelled batches without reporting them.
    EXPECT_FALSE(errors.receiver.try_recv());
}

// A recogniser whose first call is held until the test lets it answer, so that the
// transcription lags behind the read; each call answers one segment over the whole audio it was
// given. The first call tells when it begins and waits for `release` before it answers.
struct FirstCall {
    std::promise<void> begun;
    std::promise<void> release;
    std::promise<void> answered;
};

class HeldRecognizer final : public Transcriber {
  public:
    explicit HeldRecognizer(std::shared_ptr<FirstCall> first)
        : first_(std::move(first)), released_(first_->release.get_future()) {}

    Result<void> set_event_listener(EventListener listener) override {
        listener_ = std::move(listener);
        return {};
    }
    Result<void> load() override {
        listener_(transcribe::TranscriberEvent::ready());
        return {};
    }
    Result<TranscriptionResult> transcribe(TranscribeData data) override {
        listener_(transcribe::TranscriberEvent::transcribing());
        if (calls_ == 0) {
            first_->begun.set_value();
            released_.wait();
        }
        const float seconds = std::chrono::duration<float>(ok(data.audio.duration())).count();
        if (++calls_ == 1) {
            first_->answered.set_value();
        }
        return TranscriptionResult{
            {TranscriptionSegment{"row " + std::to_string(calls_), std::nullopt, 0.0f, seconds}},
            0.9f,
            Language::English};
    }
    Result<void> unload() override {
        listener_(transcribe::TranscriberEvent::finished());
        return {};
    }

  private:
    std::shared_ptr<FirstCall> first_;
    std::future<void> released_;
    int calls_ = 0;
    EventListener listener_;
};

class SlowedTranscriptionTest : public AudioPipelineLoopTest {
  protected:
    Result<std::unique_ptr<Transcriber>> make_recognizer(const TranscriberModel&) override {
        return std::make_unique<HeldRecognizer>(first_call);
    }

    std::shared_ptr<FirstCall> first_call = std::make_shared<FirstCall>();
};

// The file is read while the transcription lags behind, with a pause on the way: no time of
// the clock reaches the rows, which stay on the file's own time line.
TEST_F(SlowedTranscriptionTest, RowsKeepTheFilesOwnTimesWhileTheTranscriberLagsBehind) {
    constexpr double CLIP_SECONDS = 30.0;
    TranscriptAudioPipelineEventSender pipeline =
        start_loop(file_pipeline(clip_ending_in_speech(folder.path(), 3)));
    std::future<void> begun = first_call->begun.get_future();
    std::future<void> answered = first_call->answered.get_future();
    ASSERT_TRUE(start(pipeline));
    // Paused while the first group is transcribed, resumed once it is.
    // Bounded, so that a recogniser never called fails the test instead of hanging it.
    ASSERT_EQ(begun.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    // Released whatever the pause gave, so that a failed pause cannot leave the call waiting.
    const auto paused = pause(pipeline);
    first_call->release.set_value();
    ASSERT_TRUE(paused);
    ASSERT_EQ(answered.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    ASSERT_TRUE(resume(pipeline));
    sink->wait_for("Audio pipeline output task finished: 0");
    ASSERT_TRUE(finish(pipeline));
    EXPECT_TRUE(pipeline_handle.join());

    const std::vector<TranscriptDataV1> rows = stored_rows();
    ASSERT_GE(rows.size(), 2u) << "the bursts were not cut into several groups";
    double last_end = 0.0;
    for (const TranscriptDataV1& row : rows) {
        for (const SegmentV1& segment : row.transcript) {
            EXPECT_LE(0.0, segment.global_start) << segment.text;
            EXPECT_LE(segment.global_start, segment.global_end) << segment.text;
            EXPECT_LE(segment.global_end, CLIP_SECONDS + 0.01) << segment.text;
            EXPECT_LE(segment.end, CLIP_SECONDS + 0.01) << segment.text;
            last_end = std::max(last_end, segment.global_end);
        }
    }
    EXPECT_NEAR(last_end, CLIP_SECONDS, 1.0);
}

// Stopped while its audio is still being transcribed, the loop answers no request any more, but
// the status its sender carries says that it is finishing, from the stop's answer on; a paused
// capture is not finishing.
TEST_F(SlowedTranscriptionTest, AFinishingLoopTellsItsStatusThroughItsSender) {
    TranscriptAudioPipelineEventSender pipeline =
        start_loop(file_pipeline(clip_ending_in_speech(folder.path(), 3)));
    const rt::WatchReceiver<AudioPipelineStatus>& status = *pipeline.data().status;
    std::future<void> begun = first_call->begun.get_future();
    ASSERT_TRUE(start(pipeline));
    ASSERT_EQ(begun.wait_for(std::chrono::minutes(2)), std::future_status::ready);
    const auto paused = pause(pipeline);
    const AudioPipelineStatus while_paused = status.get();
    const auto finished = finish(pipeline);
    const AudioPipelineStatus after_stop = status.get();
    const auto asked = get_status_watch(pipeline);
    first_call->release.set_value();
    ASSERT_TRUE(paused);
    ASSERT_TRUE(finished);
    EXPECT_FALSE(while_paused.is_capturing);
    EXPECT_FALSE(while_paused.is_finishing);
    EXPECT_FALSE(after_stop.is_capturing);
    EXPECT_TRUE(after_stop.is_finishing);
    ASSERT_FALSE(asked) << "a finishing loop answered a request";
    EXPECT_TRUE(asked.error().error().is<rt::ReplyChannelClosed>());
    EXPECT_TRUE(pipeline_handle.join());
    EXPECT_TRUE(status.get().is_finishing) << "the last word of an ended loop";
}

}  // namespace
}  // namespace razuvod::engine

namespace razuvod::engine {
namespace {

TEST_F(AudioPipelineLoopTest, ADisconnectMidwayKeepsWhatWasTranscribed) {
    auto device = std::make_shared<testing::FakeStreamState>();
    TranscriptAudioPipelineEventSender pipeline = start_loop(live_pipeline(device));
    std::atomic<int> disconnected = 0;
    auto lost = std::make_shared<std::promise<void>>();
    std::future<void> lost_seen = lost->get_future();
    ASSERT_TRUE(set_disconnected_callback(pipeline, [&disconnected, lost] {
        if (++disconnected == 1) {
            lost->set_value();
        }
    }));
    auto status = ok(get_status_watch(pipeline));
    ASSERT_TRUE(start(pipeline));
    device->wait_for_capture();
    EXPECT_TRUE(status.get().is_capturing);

    // 15 s in 5-s pieces, then the device is lost.
    const std::vector<float> bursts = testing::burst_samples(5);
    for (int i = 0; i < 3; ++i) {
        device->emit_audio(ok(AudioSampleUnsized::create({bursts}, CLIP_SPEC)));
    }
    device->emit_error(AudioStreamError::disconnected());
    lost_seen.wait();
    // No replacement comes: finishing winds the chain down and keeps its transcript.
    ASSERT_TRUE(finish(pipeline));
    EXPECT_TRUE(pipeline_handle.join());
    EXPECT_EQ(disconnected.load(), 1);
    EXPECT_FALSE(status.get().is_capturing);

    const std::vector<TranscriptDataV1> rows = stored_rows();
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows.size(), lines_of(folder.path() / "transcript.txt").size());
    EXPECT_EQ(sink->count_starting_with("Error in transcript audio pipeline task"), 0u);
}

}  // namespace
}  // namespace razuvod::engine

namespace razuvod::engine {
namespace {

// Where the killed child records, and the pipe it reports its first stored row on.
constexpr const char* CHILD_FOLDER = "RAZUVOD_KILLED_RECORDING_FOLDER";
constexpr const char* CHILD_FD = "RAZUVOD_KILLED_RECORDING_FD";

// The first column of each row `sql` gives, as text.
std::vector<std::string> query_texts(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> texts;
    int step = SQLITE_ROW;
    while (statement != nullptr && (step = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        texts.emplace_back(text == nullptr ? "" : reinterpret_cast<const char*>(text));
    }
    EXPECT_EQ(step, SQLITE_DONE) << sql;
    EXPECT_EQ(sqlite3_finalize(statement), SQLITE_OK);
    return texts;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Run only as the child of the test below: records the clip it finds in the folder and tells
// the parent when the first transcription is stored. The parent kills it with SIGKILL.
TEST_F(AudioPipelineLoopTest, DISABLED_RecordsUntilKilled) {
    const char* out = std::getenv(CHILD_FOLDER);
    const char* fd = std::getenv(CHILD_FD);
    ASSERT_TRUE(out != nullptr && fd != nullptr);
    const std::filesystem::path folder_path = out;
    auto instance = ok(TranscriptInstance::create(folder_path / TRANSCRIPT_DATA_FILE_NAME));
    instance.set_inserted_notifier([fd = std::stoi(fd)](std::int64_t) {
        const char stored = 'r';
        (void)::write(fd, &stored, 1);
    });
    auto instance_loop = ok(InstanceEventLoop::create<TranscriptInstanceEvent>(
        "TranscriptInstance",
        TranscriptInstanceEventLoopState::create(std::move(instance), INSTANCE_KEY),
        TranscriptInstanceEventData{INSTANCE_KEY, SummarySaveLock()},
        RazuvodEngineErrorCollector(errors.sender)));
    TranscriptAudioPipelineEventSender pipeline =
        start_loop(file_pipeline(folder_path / "clip.wav", folder_path), instance_loop.sender);
    ASSERT_TRUE(start(pipeline));
    sink->wait_for("Audio pipeline output task finished: 0");
    FAIL() << "the recording ended before the parent killed it";
}

TEST_F(AudioPipelineLoopTest, AKilledRecordingLeavesConsistentFiles) {
    burst_clip(folder.path(), 120);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const std::string folder_variable = std::string(CHILD_FOLDER) + "=" + folder.path().string();
    const std::string fd_variable = std::string(CHILD_FD) + "=" + std::to_string(report[1]);
    std::string filter = "--gtest_filter=AudioPipelineLoopTest.DISABLED_RecordsUntilKilled";
    std::string also_disabled = "--gtest_also_run_disabled_tests";
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), filter.data(), also_disabled.data(), nullptr};
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        envp.push_back(*variable);
    }
    envp.push_back(const_cast<char*>(folder_variable.c_str()));
    envp.push_back(const_cast<char*>(fd_variable.c_str()));
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ASSERT_EQ(::close(report[1]), 0);
    char first_row = 0;
    ASSERT_EQ(::read(report[0], &first_row, 1), 1) << "the child ended before storing a row";
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(::close(report[0]), 0);

    const std::filesystem::path database = folder.path() / TRANSCRIPT_DATA_FILE_NAME;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(query_texts(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_TRUE(query_texts(db, "PRAGMA foreign_key_check").empty());
        // Every transcription has its segments, every segment its raw text.
        EXPECT_EQ(query_texts(db,
                              "SELECT count(*) FROM transcriptions t WHERE NOT EXISTS "
                              "(SELECT 1 FROM segments s WHERE s.transcription_id = t.id)"),
                  std::vector<std::string>{"0"});
        EXPECT_EQ(query_texts(db,
                              "SELECT count(*) FROM segments s WHERE NOT EXISTS "
                              "(SELECT 1 FROM segment_texts x WHERE x.segment_id = s.id)"),
                  std::vector<std::string>{"0"});
        ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    }
    auto reopened = ok(TranscriptInstance::create(database));
    const std::vector<TranscriptDataV1> rows = ok(reopened.get_all_transcriptions());
    const std::vector<std::string> lines = lines_of(folder.path() / "transcript.txt");
    ASSERT_FALSE(rows.empty());
    // The text file and the store are written by two tasks that each receive the transcriber's
    // output: after the kill either may hold the transcription in flight that the other lacks.
    const std::vector<std::string> written = sorted(line_texts(lines));
    const std::vector<std::string> stored = sorted(row_texts(rows));
    std::vector<std::string> in_one_only;
    std::ranges::set_symmetric_difference(written, stored, std::back_inserter(in_one_only));
    EXPECT_LE(in_one_only.size(), 1U)
        << "written " << written.size() << ", stored " << stored.size();

    // The header counts every block written but the one in hand: at most one block of
    // 16 kHz mono floats, half a second long, lies beyond it.
    std::ifstream wav(folder.path() / "recording.wav", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(wav), {}};
    ASSERT_GE(bytes.size(), 68u);
    ASSERT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    const std::uint32_t data_bytes = u32_at(bytes, 64);
    EXPECT_EQ(u32_at(bytes, 4), 60 + data_bytes);
    EXPECT_EQ(data_bytes % 4, 0u);
    EXPECT_GT(data_bytes, 0u);
    EXPECT_LE(data_bytes, bytes.size() - 68);
    EXPECT_LE(bytes.size() - 68 - data_bytes, 16000u * 4 / 2);
}

}  // namespace
}  // namespace razuvod::engine
