// A 10-minute clip through the whole live pipeline (file device, segmentation, the "Transcriber"
// loop with whisper.cpp, a session loop on a temporary "transcript_data.db", a WAV and a text
// output) beside whisper.cpp alone on the same clip cut into 30-s pieces. Each side runs in a
// child process of its own, model loading included; counters: "rtf" (elapsed time over the
// clip's length) and "peak_MiB" (the child's ru_maxrss). Both sides use 2 threads for whisper.cpp.
//
// The clip is made at run time: a 2-s tone burst every 5 s at 4*16000/270 Hz. With the
// generated random-weight models, speech is cut into runs too short for the recogniser's front
// and nothing would be transcribed; each burst is one run whose text survives the front.
//
// Needs the generated fixtures (run `ctest -L deps` once).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "burst_clip.hpp"
#include "engine/event_loop/task/instance.hpp"
#include "engine/event_loop/task/singleton.hpp"
#include "engine/event_loop/testing/fake_service.hpp"
#include "log/logger.hpp"
#include "log/sink.hpp"
#include "pyannote/model.hpp"
#include "record/file/file_device.hpp"
#include "save/audio/wav_writer.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "services/whisper/whisper_cpp_transcriber.hpp"
#include "test_paths.hpp"
#include "testing/temp_dir.hpp"

// The benchmarks and the work they measure live in one executable. Without a mode flag, main runs
// the two benchmarks; each starts this executable again with a mode and the clip's path, and main
// then goes straight to run_pipeline or run_whisper_alone. The parent learns of a child only
// through its exit status, its elapsed time and its resource usage, so a child must turn every
// failed step into a non-zero exit. The clip is made once in the parent and read by both children,
// which keeps its making out of their figures.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace razuvod::engine;

const fs::path FIXTURES = RAZUVOD_FIXTURES_DIR;
const fs::path WHISPER_MODEL = FIXTURES / "whisper_tiny.bin";
// Mono, 16 kHz, 32-bit float samples. The clip is written in this format and the pipeline's device
// and outputs are given the same one. The piece length in run_whisper_alone repeats the rate of
// 16000, so a change here must be made there too.
constexpr AudioSpec CLIP_SPEC{1, 16000, 32, AudioFormat::F32};
constexpr int CLIP_SECONDS = 600;
constexpr int PIECE_SECONDS = 30;
constexpr std::uint32_t THREADS = 2;

// --- the clip --------------------------------------------------------------------------------

const fs::path& ten_minute_clip() {
    // The folder is declared before the path because the path's initialiser writes into it. Both
    // are static, so later calls return the clip already made, and the folder object lives until
    // the process exits.
    static razuvod::test_support::TempDir dir("rz_pipeline_bench");
    static const fs::path path = [] {
        fs::path made = dir.path() / "clip.wav";
        auto writer = WavFileWriter::create(made, CLIP_SPEC);
        auto audio = AudioSampleUnsized::create({testing::burst_samples(CLIP_SECONDS)}, CLIP_SPEC);
        // The order of the tests matters: both results are checked before either is dereferenced,
        // and the file is finalized only after the samples were written. Aborting stops the run
        // before a benchmark can start on an incomplete clip.
        if (!writer || !audio || !writer->write(*audio) || !writer->finalize()) {
            std::abort();
        }
        return made;
    }();
    return path;
}

// --- the parent ------------------------------------------------------------------------------

struct Measured {
    // The negative default marks failure: the empty returns in run_measured yield -1, which
    // measure tests for.
    double seconds = -1;
    double peak_mib = 0;
};

// Runs `args` and waits for it: its elapsed time and peak resident memory, or a negative time
// when it failed.
Measured run_measured(std::vector<std::string> args) {
    // posix_spawn wants mutable, null-terminated strings and a null pointer after the last one.
    // The pointers lead into the strings of args, which is taken by value and must not be changed
    // or resized until the spawn has been made.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The clock starts before the spawn and is read after the wait, so process start, model
    // loading and clean-up are all in the elapsed time.
    const auto began = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be a usable path to the
    // program and not a bare name.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return {};
    }
    int status = 0;
    rusage usage{};
    // wait4 hands back the resource usage of this one child, where getrusage would merge all
    // children waited for. The status is decoded only once the pid matches, and a child ended by a
    // signal counts as failed because WIFEXITED is then false.
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    return {elapsed.count(), static_cast<double>(usage.ru_maxrss) / 1024.0};  // KiB
}

void measure(benchmark::State& state, const char* mode) {
    const fs::path& clip = ten_minute_clip();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    Measured measured;
    for (auto _ : state) {
        measured = run_measured({self, mode, clip.string()});
        if (measured.seconds < 0) {
            state.SkipWithError("the child process failed (fixtures missing? ctest -L deps)");
            return;
        }
        // The benchmarks are registered with UseManualTime, so the time reported is the one set
        // here and not the duration of the loop body.
        state.SetIterationTime(measured.seconds);
    }
    // With one iteration, the counters describe that single child. A child that takes 150 s for
    // the 600 s clip gives 150 / 600 = 0.25; below 1 is faster than real time.
    state.counters["rtf"] = measured.seconds / CLIP_SECONDS;
    state.counters["peak_MiB"] = measured.peak_mib;
}

void BM_WholePipeline(benchmark::State& state) {
    measure(state, "--pipeline");
}
void BM_WhisperAlone30sPieces(benchmark::State& state) {
    measure(state, "--whisper-alone");
}
BENCHMARK(BM_WholePipeline)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_WhisperAlone30sPieces)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// --- the children: exit 0 on success ---------------------------------------------------------

void quiet_log(ggml_log_level, const char*, void*) {}

// Lets the pipeline child know when the chain has run dry at the end of the file.
class ChainEndSink final : public razuvod::log::Sink {
  public:
    // The whole message is compared, so this text has to stay equal to what the pipeline logs;
    // otherwise wait never returns. call_once is needed because setting a promise a second time
    // throws.
    void write(const razuvod::log::Event& event) override {
        if (event.message == "Audio pipeline output task finished: 0") {
            std::call_once(once_, [this] { ended_.set_value(); });
        }
    }
    // A message logged before this call is not lost, since the promise keeps its value. A future
    // can be taken from a promise only once, so wait may be called only once per sink.
    void wait() { ended_.get_future().wait(); }

  private:
    std::once_flag once_;
    std::promise<void> ended_;
};

// Evaluates the expression once and, if it is false, prints its source text and returns 1 from the
// enclosing function. It therefore fits only functions returning int, here the children, whose
// return value becomes the exit status.
#define BENCH_TRY(expr)                                                 \
    do {                                                                \
        if (!(expr)) {                                                  \
            std::fprintf(stderr, "pipeline_bench: %s failed\n", #expr); \
            return 1;                                                   \
        }                                                               \
    } while (false)

// The transcriber, session and pipeline loops as the recording set-up builds them; the
// speaker-embedding and proofreading loops are stand-ins answering at once.
int run_pipeline(const fs::path& clip) {
    // The sink goes in before any loop is created, because an end message logged earlier would
    // never reach it and the wait below would not finish.
    auto chain_end = std::make_shared<ChainEndSink>();
    razuvod::log::set_filter(razuvod::log::Filter(razuvod::log::LevelFilter::Debug));
    razuvod::log::set_sinks({chain_end});
    razuvod::test_support::TempDir out("rz_pipeline_bench_run");

    // Each embedding request gets the same 256 values of 0.5, so no time goes into computing
    // embeddings. Other requests are left unanswered.
    testing::FakeService<SpeakerEmbeddingEvent> speaker{[](SpeakerEmbeddingEvent event) {
        if (auto* get = std::get_if<SpeakerEmbeddingEvent::GetEmbedding>(&event.request)) {
            static_cast<void>(get->reply.send(std::vector<float>(256, 0.5f)));
        }
    }};
    // Japanese proofreading returns the text unchanged; other requests are ignored here as well.
    testing::FakeService<ProofreadingEvent> proofreading{[](ProofreadingEvent event) {
        if (auto* proofread = std::get_if<ProofreadingEvent::ProofreadJa>(&event.request)) {
            static_cast<void>(proofread->reply.send(proofread->text));
        }
    }};
    razuvod::rt::Channel<razuvod::ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};

    auto created = TranscriberEventLoopState::create(
        speaker.sender(), proofreading.sender(),
        [](const TranscriberModel& model) -> razuvod::Result<std::unique_ptr<Transcriber>> {
            // std::get throws for any other kind of model, so this factory serves only the
            // WhisperCpp choice sent below. The thread count comes from THREADS, the same constant
            // run_whisper_alone uses.
            const auto& whisper = std::get<TranscriberModel::WhisperCpp>(model.choice);
            auto recognizer =
                std::make_unique<WhisperCppTranscriber>(whisper.model_path, std::nullopt);
            recognizer->set_n_threads(THREADS);
            return recognizer;
        });
    auto transcriber_loop = SingletonEventLoop::create<TranscriberEvent>(
        "Transcriber", std::move(created.state), RazuvodEngineErrorCollector(errors.sender),
        std::move(created.data));
    // Held in an optional so that the sender can be destroyed at a chosen point, before its loop
    // is joined, and not at the end of the function. The session sender below is kept the same
    // way.
    std::optional<TranscriberEventSender> transcriber(std::move(transcriber_loop.sender));
    BENCH_TRY(set_transcriber_model(
        *transcriber,
        TranscriberModel{TranscriberModel::WhisperCpp{
            .model_path = WHISPER_MODEL, .gpu_device = std::nullopt, .n_threads = THREADS}}));

    const auto key = TranscriptInstanceKey::null();
    auto instance = TranscriptInstance::create(out.path() / TRANSCRIPT_DATA_FILE_NAME);
    BENCH_TRY(instance);
    auto instance_loop = InstanceEventLoop::create<TranscriptInstanceEvent>(
        "TranscriptInstance", TranscriptInstanceEventLoopState::create(std::move(*instance), key),
        TranscriptInstanceEventData{key, SummarySaveLock()},
        RazuvodEngineErrorCollector(errors.sender));
    BENCH_TRY(instance_loop);
    std::optional<TranscriptInstanceEventSender> session(std::move(instance_loop->sender));
    // The lease is taken before the pipeline is built and kept until the stored rows have been
    // read.
    std::optional<TaskAssigner> session_lease;
    {
        auto lease = get_instance_task_assigner(*session, "bench");
        BENCH_TRY(lease);
        session_lease.emplace(std::move(*lease));
    }

    auto model = testing::generated_segmentation_model();
    BENCH_TRY(model);
    AudioDevice device{.name = "clip",
                       .spec = CLIP_SPEC,
                       .device = std::make_unique<FileAudioStreamDevice>(clip, CLIP_SPEC),
                       .device_type = AudioDeviceType::File};
    // The glossary is a default-made optional, hence empty: the run has no glossary terms.
    auto pipeline = AudioPipeline::new_pyannote_vad(
        "clip", 0, CLIP_SPEC, std::move(device), std::move(*model),
        make_guarded<std::optional<std::vector<GlossaryTerm>>>(), std::nullopt, {});
    BENCH_TRY(pipeline);
    BENCH_TRY(pipeline->set_language("en"));
    pipeline->set_transcript_output_sender(*transcriber);
    BENCH_TRY(pipeline->setup_record_to_file(out.path() / "recording.wav", CLIP_SPEC));
    BENCH_TRY(pipeline->setup_record_to_file(out.path() / "transcript.txt", CLIP_SPEC));

    auto lease = get_task_assigner(*transcriber);
    BENCH_TRY(lease);
    auto state = TranscriptAudioPipelineEventLoopState::create(
        *session, TranscriptAudioPipelineArgs{.pipeline = std::move(*pipeline),
                                              .transcriber_task_assigner = std::move(*lease),
                                              .device_id = 0});
    BENCH_TRY(state);
    // The name is taken in a statement of its own because the state is moved in the next call, and
    // the order in which a call's arguments are evaluated is not fixed.
    std::string name = state->name();
    auto started = InstanceEventLoop::create<TranscriptAudioPipelineEvent>(
        std::move(name), std::move(*state),
        TranscriptAudioPipelineEventData{TranscriptAudioPipelineKey::null()},
        RazuvodEngineErrorCollector(errors.sender));
    BENCH_TRY(started);
    BENCH_TRY(start(started->sender));
    // Blocks until the sink has seen the end message, so the loop is told to finish only after the
    // clip has run through. Its join follows, and the rows are read after that.
    chain_end->wait();
    BENCH_TRY(finish(started->sender));
    BENCH_TRY(started->loop.join());

    auto rows = get_all_transcriptions(*session);
    BENCH_TRY(rows);
    // A run that stored nothing fails, so a pipeline that skipped recognition cannot pass as a
    // fast one.
    BENCH_TRY(!rows->empty());
    std::printf("%zu transcriptions stored\n", rows->size());

    // The session goes first: its lease is released, the session closed and the sender dropped
    // before its loop is joined. The transcriber's sender is dropped before its own join in the
    // same way.
    session_lease.reset();
    BENCH_TRY(close(*session));
    session.reset();
    BENCH_TRY(instance_loop->loop.join());
    transcriber.reset();
    BENCH_TRY(transcriber_loop.loop.join());
    razuvod::log::set_sinks({});
    return 0;
}

// whisper.cpp's own whisper_full_with_state with the recogniser's decoding parameters on each
// 30-s piece of the clip.
int run_whisper_alone(const fs::path& clip) {
    auto decoded = AudioFileDecoder(clip).decode_file();
    BENCH_TRY(decoded);
    // The clip is mono, so the first channel is the whole signal. This is a reference into
    // decoded, which must outlive the loop below.
    const std::vector<float>& samples = decoded->samples().front();
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    context_params.flash_attn = true;
    // This variant creates the context without a decoding state, so one is made separately and
    // passed to each call.
    whisper_context* context =
        whisper_init_from_file_with_params_no_state(WHISPER_MODEL.c_str(), context_params);
    BENCH_TRY(context != nullptr);
    whisper_state* whisper = whisper_init_state(context);
    BENCH_TRY(whisper != nullptr);
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    // These values have to follow the recogniser's own; if they drift apart, the two sides no
    // longer do comparable decoding.
    params.beam_search.beam_size = 8;
    params.beam_search.patience = 1.5f;
    params.n_threads = THREADS;
    params.language = "en";
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_nst = true;
    params.no_speech_thold = 0.5f;
    constexpr std::size_t PIECE = static_cast<std::size_t>(PIECE_SECONDS) * 16000;
    int segments = 0;
    // A piece is 30 * 16000 = 480000 samples, so the 600 s clip of 9600000 samples takes 20 calls.
    // A remainder would be passed as a shorter last piece.
    for (std::size_t at = 0; at < samples.size(); at += PIECE) {
        const std::size_t length = std::min(PIECE, samples.size() - at);
        BENCH_TRY(whisper_full_with_state(context, whisper, params, samples.data() + at,
                                          static_cast<int>(length)) == 0);
        // The state holds the segments of the latest call only, so they are added up piece by
        // piece.
        segments += whisper_full_n_segments_from_state(whisper);
    }
    std::printf("%d segments\n", segments);
    whisper_free_state(whisper);
    whisper_free(context);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the mode is looked at, so both children run without library log output. ggml and
    // whisper.cpp keep separate log callbacks, hence the two calls.
    ggml_log_set(quiet_log, nullptr);
    whisper_log_set(quiet_log, nullptr);
    if (argc == 3 && std::strcmp(argv[1], "--pipeline") == 0) {
        return run_pipeline(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--whisper-alone") == 0) {
        return run_whisper_alone(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
