// A live microphone recording whose PulseAudio server stops: the device check tells the user at
// once, once, that the sound server is gone. The test runs a private server of its own (not the
// one scripts/test.sh starts for the other capture tests), so that it can stop it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "fake_stream_device.hpp"
#include "record/pulse/pulse_microphone_device.hpp"
#include "runtime/clock.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "services/pipeline/device_check.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A PulseAudio server on a socket in `folder`, with a 16 kHz mono capture source "rz_mic" on a
// null sink's monitor; killed when it goes. The server loads its modules in the order given, the
// socket's last: once the socket is there, so is the source.
class PrivatePulseServer {
  public:
    // None when pulseaudio is not installed or its socket does not appear.
    static std::optional<PrivatePulseServer> start(const fs::path& folder) {
        const fs::path program = "/usr/bin/pulseaudio";
        if (!fs::exists(program)) {
            return std::nullopt;
        }
        fs::create_directories(folder / "pulse");
        const std::string socket = (folder / "native").string();
        std::vector<std::string> args = {
            program.string(),
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--disallow-exit",
            "--use-pid-file=no",
            "--log-target=file:" + (folder / "pulse.log").string(),
            "-L",
            "module-null-sink sink_name=rz_sink rate=16000 channels=1 format=float32le",
            "-L",
            "module-remap-source master=rz_sink.monitor source_name=rz_mic",
            "-L",
            "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
        };
        std::vector<std::string> env = {
            "HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + folder.string(),
            "PULSE_RUNTIME_PATH=" + (folder / "pulse").string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        // The server is killed with the test process, also when that dies before it stops it.
        const pid_t test_process = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            return std::nullopt;
        }
        if (pid == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == test_process) {
                execve(program.c_str(), argv.data(), envp.data());
            }
            _exit(127);
        }
        PrivatePulseServer server(pid, "unix:" + socket);
        if (!appears(socket)) {
            return std::nullopt;
        }
        return server;
    }

    PrivatePulseServer(PrivatePulseServer&& other) noexcept
        : pid_(std::exchange(other.pid_, 0)), address_(std::move(other.address_)) {}
    PrivatePulseServer& operator=(PrivatePulseServer&&) = delete;
    ~PrivatePulseServer() { stop(); }

    const std::string& address() const { return address_; }

    // Kills the server as a crash would, and waits for it to end.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }

  private:
    PrivatePulseServer(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}

    // Waits, woken by the folder's creation events, until `file` exists: the server's own
    // start-up, bounded at 10 s.
    static bool appears(const fs::path& file) {
        const int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 ||
            inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            if (watch >= 0) {
                close(watch);
            }
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(file)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
            if (left <= 0ms || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char events[4096];
            (void)read(watch, events, sizeof events);
        }
        close(watch);
        return fs::exists(file);
    }

    pid_t pid_;
    std::string address_;
};

TEST(DeviceCheckServerLossTest, ARecordingWhoseSoundServerStopsSaysSoAtOnceAndOnce) {
    test_support::TempDir dir("rz_pulse_private");
    std::optional<PrivatePulseServer> server = PrivatePulseServer::start(dir.path());
    if (!server) {
        GTEST_SKIP() << "No private PulseAudio server could be started";
    }
    ErrorCollectorTask collector = start_error_collector();
    rt::Channel<ErrorStack> collected(10);
    collector.callback_slot->set([sender = collected.sender](ErrorStack error) mutable {
        (void)sender.send(std::move(error));
    });
    publish_error_collector(collector.collector);

    const AudioSpec spec = testing::MONO_16K;
    rt::Channel<AudioSampleUnsized> raw(10000);
    rt::Channel<AudioStreamError> errors(10);
    AudioDevice device{.name = "Mic A",
                       .spec = spec,
                       .device = std::make_unique<PulseMicrophoneStreamDevice>(
                           server->address(), "rz_mic", "Mic A", spec, false),
                       .is_default = false,
                       .device_type = AudioDeviceType::Microphone};
    const auto captured = device.device->capture(std::move(raw.sender), std::move(errors.sender));
    ASSERT_TRUE(captured) << captured.error().debug_string();
    AudioDeviceSlot slot = make_guarded<std::optional<AudioDevice>>();
    slot->value = std::move(device);
    rt::Channel<std::optional<AudioDevice>> replacements(1);
    PipelineTask task = AudioPipeline::spawn_audio_device_check_task(
        AudioDeviceCheck{.device_id = 7,
                         .device_errors = std::move(errors.receiver),
                         .device = slot,
                         .callback = std::make_shared<DisconnectedCallbackSlot>(),
                         .new_devices = std::move(replacements.receiver),
                         .capture_spec = spec});
    ASSERT_TRUE(raw.receiver.recv_timeout(rt::real_clock(), 10s).has_value()) << "no audio";

    server->stop();
    // Shown while the recording still runs: nothing has stopped it or asked for a replacement.
    const auto shown = collected.receiver.recv_timeout(rt::real_clock(), 10s);
    ASSERT_TRUE(shown.has_value()) << "the lost sound server was not shown";
    EXPECT_TRUE(root_is(*shown, EngineError::Kind::Transcription));
    EXPECT_NE(shown->to_string().find("Audio backend error on device 'Mic A' (id 7): PulseAudio "
                                      "connection to the sound server lost"),
              std::string::npos)
        << shown->to_string();

    const Result<void> ended = task.join().value();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(shown_when_it_happened(ended.error()));
    // Once: whatever the task reported after it comes before this marker.
    RazuvodEngineErrorCollector::static_collect(
        ErrorStack::create(EngineError::not_found("marker")));
    for (;;) {
        const ErrorStack later = collected.receiver.recv().value();
        if (root_is(later, EngineError::Kind::NotFound)) {
            break;
        }
        EXPECT_EQ(later.to_string().find("Audio backend error"), std::string::npos)
            << "shown twice: " << later.to_string();
    }
    publish_error_collector(std::nullopt);
}

}  // namespace
}  // namespace razuvod::engine
