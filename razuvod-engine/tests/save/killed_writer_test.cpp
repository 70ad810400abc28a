// A recording whose process is killed at any moment keeps a file that decodes, with our
// decoder and with the ffmpeg tool, to all it was given but its last two seconds at most.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "save/audio/m4a_writer.hpp"
#include "testing/temp_dir.hpp"
#include "tone.hpp"

extern char** environ;

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

constexpr double kChildRate = 48000;  // the child records mono at this rate
constexpr double kChildBlockSeconds = 0.1;
// What a decoder may give beyond the audio written: the encoders' priming and padding.
constexpr double kPaddingSeconds = 0.1;
constexpr double kMaxLostSeconds = 2.0;
constexpr int kRunsPerFormat = 3;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs the program with its standard output and error into files; answers its wait status.
int run(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// The writer child recording `format` into `file`, killed once it has reported `at_least`
// seconds written. Answers the seconds it last reported: the writer had taken that much.
double record_until_killed(const std::string& format, const fs::path& file, double at_least) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::string program = RAZUVOD_KILLED_WRITER_CHILD;
    std::string path = file.string();
    std::vector<char*> argv = {program.data(), const_cast<char*>(format.c_str()), path.data(),
                               nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        ADD_FAILURE() << "the writer child did not start";
        return 0;
    }
    std::string pending;
    std::uint64_t frames = 0;
    bool killed = false;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            frames = std::stoull(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (!killed && static_cast<double>(frames) >= at_least * kChildRate) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer child ended by itself with status " << status;
    return static_cast<double>(frames) / kChildRate;
}

// A box of an MP4 file's top level: where it starts, the size it states and its type.
struct TopBox {
    std::size_t offset;
    std::size_t size;
    std::string type;
};

std::vector<TopBox> top_level_boxes(const std::string& bytes) {
    std::vector<TopBox> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const auto* size = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t box = (std::size_t{size[0]} << 24) | (std::size_t{size[1]} << 16) |
                                (std::size_t{size[2]} << 8) | size[3];
        if (box < 8) {
            break;
        }
        boxes.push_back({at, box, bytes.substr(at + 4, 4)});
        at += box;
    }
    return boxes;
}

std::vector<std::size_t> fragment_offsets(const std::string& bytes) {
    std::vector<std::size_t> offsets;
    for (const TopBox& box : top_level_boxes(bytes)) {
        if (box.type == "moof") {
            offsets.push_back(box.offset);
        }
    }
    return offsets;
}

// A kill stops a write at any page of the file, so a file may end inside a fragment's header.
bool ends_inside_a_fragment_header(const std::string& bytes) {
    const std::vector<TopBox> boxes = top_level_boxes(bytes);
    return !boxes.empty() && boxes.back().type == "moof" &&
           boxes.back().offset + boxes.back().size > bytes.size();
}

// The ffmpeg tool's arguments before its input: an MP4's fragments are read as the tool meets
// them rather than all while it opens, so that one torn fragment does not fail the file.
std::vector<std::string> ffmpeg_reading(const fs::path& file) {
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error"};
    if (file.extension() == ".m4a") {
        command.insert(command.end(), {"-fflags", "+ignidx"});
    }
    command.insert(command.end(), {"-i", file.string()});
    return command;
}

// What the ffmpeg tool says of a file: nothing, or that it ends inside a fragment's header.
std::string ffmpeg_report_of(const fs::path& file) {
    return ends_inside_a_fragment_header(file_text(file))
               ? file.string() + ": Invalid data found when processing input\n"
               : "";
}

class KilledWriterTest : public ::testing::Test {
  protected:
    // The seconds of mono audio the ffmpeg tool decodes from the file at its own rate; the
    // tool must report no error but a fragment's header cut by the file's end.
    double ffmpeg_seconds(const fs::path& file, double rate) {
        const fs::path raw = dir.path() / "decoded.raw";
        const fs::path out = dir.path() / "ffmpeg.out";
        const fs::path err = dir.path() / "ffmpeg.err";
        fs::remove(raw);
        std::vector<std::string> command = ffmpeg_reading(file);
        command.insert(command.end(), {"-ac", "1", "-f", "f32le", raw.string()});
        EXPECT_EQ(run(command, out, err), 0);
        EXPECT_EQ(file_text(err), ffmpeg_report_of(file));
        std::error_code missing;
        const std::uintmax_t bytes = fs::file_size(raw, missing);
        return missing ? 0.0 : static_cast<double>(bytes) / sizeof(float) / rate;
    }

    test_support::TempDir dir{"razuvod-killed-writer"};
};

TEST_F(KilledWriterTest, EveryFormatDecodesUpToItsLastTwoSecondsAfterAKill) {
    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> kill_after(1.0, 8.0);
    for (const std::string format : {"wav", "ogg", "m4a"}) {
        for (int run = 0; run < kRunsPerFormat; ++run) {
            const double at_least = kill_after(random);
            SCOPED_TRACE(testing::Message() << format << ", run " << run << ", seed " << seed
                                            << ", killed after " << at_least << " s");
            const fs::path file = dir.path() / ("killed." + format);
            const double written = record_until_killed(format, file, at_least);
            ASSERT_GE(written, at_least);

            auto decoded = AudioFileDecoder(file).decode_file();
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            const double ours = test_audio::seconds_of(*decoded);
            EXPECT_GE(ours, written - kMaxLostSeconds);
            EXPECT_LE(ours, written + kChildBlockSeconds + kPaddingSeconds);

            const double theirs = ffmpeg_seconds(file, decoded->spec().sample_rate);
            EXPECT_GE(theirs, written - kMaxLostSeconds);
            EXPECT_LE(theirs, written + kChildBlockSeconds + kPaddingSeconds);
        }
    }
}

// A kill in the middle of a write tears the file's last fragment, page or block; a copy cut
// short may end at any byte. Either still decodes, with our decoder and with the ffmpeg tool, to
// the audio before the cut but two seconds at most, and never to more than was written. A cut
// inside a fragment's header costs that fragment only.
TEST_F(KilledWriterTest, AFileCutInsideItsLastWriteOrAnywhereStillDecodes) {
    struct Cut {
        std::size_t size;
        double at_least;  // seconds
    };
    for (const std::string format : {"wav", "ogg", "m4a"}) {
        const fs::path whole = dir.path() / ("whole." + format);
        const fs::path cut = dir.path() / ("cut." + format);
        const double written = record_until_killed(format, whole, 6.0);
        const std::string bytes = file_text(whole);
        // A few bytes off the end lie inside the last write: an Ogg page of silence is over a
        // hundred bytes long.
        std::vector<Cut> cuts;
        for (std::size_t torn : {1, 9, 60}) {
            cuts.push_back({bytes.size() - torn, written - kMaxLostSeconds});
        }
        // The constant-rate formats hold their audio evenly over their bytes.
        constexpr int kParts = 7;
        for (int k = 1; format != "ogg" && k < kParts; ++k) {
            cuts.push_back({bytes.size() * static_cast<std::size_t>(k) / kParts + 7,
                            written * k / kParts - kMaxLostSeconds});
        }
        // Inside the header of a fragment in the middle: its "mfhd", "tfhd" and "trun" boxes.
        const std::vector<std::size_t> fragments = fragment_offsets(bytes);
        if (format == "m4a") {
            ASSERT_GE(fragments.size(), 4U);
            const std::size_t middle = fragments.size() / 2;
            for (std::size_t into : {12, 40, 100}) {
                cuts.push_back(
                    {fragments[middle] + into, static_cast<double>(middle) - kPaddingSeconds});
            }
        }
        for (const Cut& c : cuts) {
            SCOPED_TRACE(testing::Message()
                         << format << " cut at " << c.size << " of " << bytes.size());
            std::ofstream(cut, std::ios::binary | std::ios::trunc) << bytes.substr(0, c.size);
            auto decoded = AudioFileDecoder(cut).decode_file();
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            const double ours = test_audio::seconds_of(*decoded);
            EXPECT_GE(ours, c.at_least);
            EXPECT_LE(ours, written + kChildBlockSeconds + kPaddingSeconds);
            const fs::path out = dir.path() / "cut.out";
            const fs::path err = dir.path() / "cut.err";
            std::vector<std::string> ffmpeg = ffmpeg_reading(cut);
            ffmpeg.insert(ffmpeg.end(), {"-f", "null", "-"});
            EXPECT_EQ(run(ffmpeg, out, err), 0) << file_text(err);
        }
    }
}

TEST_F(KilledWriterTest, AFinalizedM4aIsFragmentedAndStatesItsLength) {
    const fs::path file = dir.path() / "closed.m4a";
    {
        auto writer = M4aWriter::create(file, test_audio::float_spec(2, 44100));
        ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
        for (int second = 0; second < 3; ++second) {
            ASSERT_TRUE((*writer)->write(test_audio::sine(2, 44100, 1.0)).has_value());
        }
        ASSERT_TRUE((*writer)->finalize().has_value());
    }
    EXPECT_NE(file_text(file).find("moof"), std::string::npos) << "no fragment in the file";

    auto decoded = AudioFileDecoder(file).decode_file();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->spec().channels, 2U);
    EXPECT_EQ(decoded->spec().sample_rate, 44100U);
    EXPECT_NEAR(test_audio::seconds_of(*decoded), 3.0, 0.1);
    EXPECT_NEAR(test_audio::rms(decoded->samples()[0]), 0.5 / std::sqrt(2.0), 0.03);

    auto stated = PacketDecoder::open(file, {.probe_failure = "probe", .create_decoder = false});
    ASSERT_TRUE(stated.has_value()) << stated.error().to_string();
    EXPECT_NEAR(static_cast<double>(stated->total_frames()) / 44100.0, 3.0, 0.1);

    EXPECT_NEAR(ffmpeg_seconds(file, 44100), 3.0, 0.1);
}

}  // namespace
}  // namespace razuvod::engine
