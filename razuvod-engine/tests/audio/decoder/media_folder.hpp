#pragma once

// A temporary folder of small media files made for one test: by the ffmpeg tool from its
// generated sine source, or byte by byte.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace razuvod::engine::testing {

inline constexpr std::uint32_t kRate = 48000;      // the sample rate of every test file
inline constexpr std::size_t kFrames = kRate / 2;  // the half second every test file holds

class MediaFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("rz_decoder_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    // `seconds` of a 440 Hz sine at 48 kHz in `channels` channels, encoded by the ffmpeg tool
    // with `codec` (and `options`) into `name`; the file's bytes.
    std::string encode_sine(const std::string& name, double seconds, int channels,
                            const std::string& codec, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {
            "-f",   "lavfi",
            "-i",   "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
            "-ac",  std::to_string(channels),
            "-c:a", codec};
        args.insert(args.end(), options.begin(), options.end());
        return ffmpeg(name, args);
    }

    // The ffmpeg tool run with `args` to write `name`; the file's bytes.
    std::string ffmpeg(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back(path(name).string());
        EXPECT_EQ(run(command), 0) << "ffmpeg could not write " << name;
        return read(name);
    }

    // What the ffprobe tool prints of the audio track of `name` for `entries` (its
    // -show_entries argument), as comma-separated values without keys.
    std::string probe(const std::string& name, const std::string& entries) {
        const std::string report = name + ".probe";
        EXPECT_EQ(run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries,
                       "-of", "csv=p=0", "-o", path(report).string(), path(name).string()}),
                  0)
            << "ffprobe could not read " << name;
        return read(report);
    }

    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

  private:
    static int run(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    std::filesystem::path dir_;
};

// Writes `value` big-endian at `offset` bytes after the first occurrence of `tag`.
inline void patch_be32(std::string& bytes, const std::string& tag, std::size_t offset,
                       std::uint32_t value) {
    std::size_t at = bytes.find(tag);
    ASSERT_NE(at, std::string::npos) << tag;
    for (int i = 0; i < 4; ++i)
        bytes[at + offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

}  // namespace razuvod::engine::testing
