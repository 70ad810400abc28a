// The file device plays a file as timed chunks on the device's clock and reports files it
// cannot play on its error channel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "audio/decoder/audio_file_decoder.hpp"
#include "record/audio_device_fetcher.hpp"
#include "record/file/file_device.hpp"
#include "runtime/channel.hpp"
#include "save/audio/wav_writer.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rz_file_device_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A 440 Hz sine at amplitude 0.5 on every channel.
    fs::path write_tone(const std::string& name, std::uint32_t channels, std::uint32_t rate,
                        double seconds) {
        std::vector<float> tone(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5F * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
        AudioSpec spec{.channels = channels,
                       .sample_rate = rate,
                       .bits_per_sample = 32,
                       .sample_format = AudioFormat::F32};
        auto audio = AudioSampleUnsized::create(AudioSampleUnsized::Channels(channels, tone), spec);
        auto writer = WavFileWriter::create(dir_ / name, spec);
        EXPECT_TRUE(writer && audio && writer->write(*audio) && writer->finalize());
        return dir_ / name;
    }

    // Frame i holds i / 2^20 on channel 0 and its negative on the others: exact in 32-bit
    // float, so every frame delivered can be told apart from every other.
    fs::path write_ramp(const std::string& name, std::uint32_t channels, std::uint32_t rate,
                        std::size_t frames) {
        AudioSampleUnsized::Channels samples(channels, std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            for (std::uint32_t c = 0; c < channels; ++c)
                samples[c][i] = (c == 0 ? 1.0F : -1.0F) * float(i) / float(1 << 20);
        }
        AudioSpec spec{.channels = channels,
                       .sample_rate = rate,
                       .bits_per_sample = 32,
                       .sample_format = AudioFormat::F32};
        auto audio = AudioSampleUnsized::create(samples, spec);
        auto writer = WavFileWriter::create(dir_ / name, spec);
        EXPECT_TRUE(writer && audio && writer->write(*audio) && writer->finalize());
        ramp_ = std::move(samples);
        return dir_ / name;
    }

    fs::path dir_;
    rt::FakeClock clock_;
    AudioSampleUnsized::Channels ramp_;  // the samples of the last ramp written
};

TEST_F(FileDeviceTest, DeliversASevenSecondClipAsTimedChunks) {
    struct Case {
        std::string file;
        std::uint32_t channels;
        std::uint32_t rate;  // stereo 48 kHz is above 1 MiB: decoded sequentially
    };
    for (const Case& c : {Case{"mono16k.wav", 1, 16000}, Case{"stereo48k.wav", 2, 48000}}) {
        SCOPED_TRACE(c.file);
        // A clock per case: a finished task of an earlier case can never count as a sleeper.
        rt::FakeClock clock;
        fs::path path = write_tone(c.file, c.channels, c.rate, 7.0);
        auto device = AudioDeviceFetcher::create_file_device(path, clock);
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(device->name, c.file);
        EXPECT_EQ(device->device_type, AudioDeviceType::File);
        EXPECT_EQ(device->spec.channels, c.channels);
        EXPECT_EQ(device->spec.sample_rate, c.rate);

        auto [audio_tx, audio_rx] = rt::Channel<AudioSampleUnsized>(2);
        auto [error_tx, error_rx] = rt::Channel<AudioStreamError>(2);
        ASSERT_TRUE(device->device->capture(audio_tx, error_tx).has_value());

        const std::uint64_t total = 7ULL * c.rate;
        std::uint64_t frames = 0;
        std::size_t chunks = 0;
        double sum_squares = 0;
        while (frames < total) {
            auto chunk = audio_rx.recv();
            ASSERT_TRUE(chunk.has_value());
            ASSERT_EQ(chunk->spec(), device->spec);
            ASSERT_LE(chunk->frame_count(), FileAudioStreamDevice::kChunkFrames);
            for (float s : chunk->samples()[0])
                sum_squares += double(s) * s;
            frames += chunk->frame_count();
            ++chunks;
            if (frames == total)
                break;
            // The next chunk waits for the clock: nothing more arrives before time moves.
            clock.wait_for_sleepers(1);
            EXPECT_FALSE(audio_rx.try_recv().has_value());
            clock.advance(1ms);
        }
        EXPECT_EQ(frames, total);
        EXPECT_EQ(chunks, (total + 8191) / 8192);
        EXPECT_NEAR(std::sqrt(sum_squares / double(total)), 0.5 / std::sqrt(2.0), 0.01);
        EXPECT_FALSE(error_rx.try_recv().has_value());
    }
}

TEST_F(FileDeviceTest, FilesThatCannotBePlayedAreReported) {
    std::ofstream(dir_ / "notes.txt") << "minutes";
    std::ofstream(dir_ / "notes.wav") << "This is a meeting note, not audio.\n";
    std::ofstream(dir_ / "empty.mp3") << "";
    struct Case {
        std::string file;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "Unsupported file format: txt"},
        {"notes.wav", "Failed to probe WAV file"},
        {"empty.mp3", "Failed to probe MP3 file"},
        {"missing.ogg", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto device = AudioDeviceFetcher::create_file_device(dir_ / c.file, clock_);
        ASSERT_TRUE(device.has_value());  // problems are deferred to the task
        EXPECT_EQ(device->spec.channels, 2U);
        EXPECT_EQ(device->spec.sample_rate, 44100U);

        auto [audio_tx, audio_rx] = rt::Channel<AudioSampleUnsized>(2);
        auto [error_tx, error_rx] = rt::Channel<AudioStreamError>(2);
        ASSERT_TRUE(device->device->capture(audio_tx, error_tx).has_value());
        auto error = error_rx.recv();
        ASSERT_TRUE(error.has_value());
        auto* backend = std::get_if<AudioStreamError::BackendSpecific>(&error->value);
        ASSERT_NE(backend, nullptr);
        EXPECT_TRUE(backend->message.starts_with("Error processing audio file: "))
            << backend->message;
        EXPECT_NE(backend->message.find(c.text), std::string::npos) << backend->message;
        EXPECT_FALSE(audio_rx.try_recv().has_value());
    }
}

// Appends the next chunk's samples to `received`.
void receive_chunk(rt::Receiver<AudioSampleUnsized>& audio,
                   AudioSampleUnsized::Channels& received) {
    auto chunk = audio.recv();
    ASSERT_TRUE(chunk.has_value());
    ASSERT_EQ(chunk->samples().size(), received.size());
    for (std::size_t c = 0; c < received.size(); ++c)
        received[c].insert(received[c].end(), chunk->samples()[c].begin(),
                           chunk->samples()[c].end());
}

TEST_F(FileDeviceTest, PausedDeliveryResumesWhereItStopped) {
    struct Case {
        std::string file;
        std::uint32_t channels;
        std::uint32_t rate;  // stereo 48 kHz is above 1 MiB: decoded sequentially
    };
    const std::size_t frames = 16 * FileAudioStreamDevice::kChunkFrames + 1000;
    for (const Case& c : {Case{"mono16k.wav", 1, 16000}, Case{"stereo48k.wav", 2, 48000}}) {
        SCOPED_TRACE(c.file);
        rt::FakeClock clock;
        fs::path path = write_ramp(c.file, c.channels, c.rate, frames);
        auto device = AudioDeviceFetcher::create_file_device(path, clock);
        ASSERT_TRUE(device.has_value());
        AudioStreamDevice& input = *device->device;

        auto [audio_tx, audio_rx] = rt::Channel<AudioSampleUnsized>(64);
        auto [error_tx, error_rx] = rt::Channel<AudioStreamError>(2);
        ASSERT_TRUE(input.capture(std::move(audio_tx), std::move(error_tx)).has_value());
        AudioSampleUnsized::Channels received(c.channels);

        // Two chunks, each followed by the task's 1 ms pause.
        receive_chunk(audio_rx, received);
        clock.wait_for_sleepers(1);
        clock.advance(1ms);
        receive_chunk(audio_rx, received);
        clock.wait_for_sleepers(1);

        // Paused, the task wakes to find the flag cleared and looks again every 100 ms.
        ASSERT_TRUE(input.pause_capture().has_value());
        clock.advance(1ms);
        for (int poll = 0; poll < 5; ++poll) {
            clock.wait_for_sleepers(1);
            clock.advance(100ms);
        }
        clock.wait_for_sleepers(1);
        EXPECT_EQ(audio_rx.len(), 0U);
        EXPECT_EQ(received[0].size(), 2 * FileAudioStreamDevice::kChunkFrames);

        // Resumed, the next poll goes on with the third chunk, and so on to the end.
        ASSERT_TRUE(input.restart_capture().has_value());
        clock.advance(100ms);
        while (true) {
            receive_chunk(audio_rx, received);
            if (::testing::Test::HasFatalFailure() || received[0].size() >= frames)
                break;
            clock.wait_for_sleepers(1);
            clock.advance(1ms);
        }
        // Every frame once, in order: nothing lost or repeated across the pause.
        EXPECT_EQ(received, ramp_);

        // The file has ended without a report; once the senders are gone both channels close.
        ASSERT_TRUE(input.stop_capture().has_value());
        EXPECT_FALSE(audio_rx.recv().has_value());
        EXPECT_FALSE(error_rx.recv().has_value());
    }
}

TEST_F(FileDeviceTest, TakeSenderEmptiesTheSlots) {
    fs::path path = write_tone("short.wav", 1, 16000, 0.1);
    FileAudioStreamDevice device(
        path, AudioSpec{.channels = 1, .sample_rate = 16000, .bits_per_sample = 32});
    auto empty = device.take_sender();
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->first.has_value() || empty->second.has_value());
}

// A large file joined from two MP3s of different rates: its headers state far less audio than it
// holds (the length is estimated from the first part's bit rate). The device plays all of it, at
// the first part's rate, as the whole-file decoder decodes it.
TEST_F(FileDeviceTest, ALargeJoinedFilePlaysToItsEnd) {
    const auto encode = [&](const std::string& name, int rate, int seconds, const char* bitrate) {
        std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" +
            std::to_string(rate) + ":duration=" + std::to_string(seconds) +
            " -ac 2 -c:a libmp3lame -b:a " + bitrate + " -write_xing 0 -id3v2_version 0 " +
            (dir_ / name).string();
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    encode("first.mp3", 44100, 40, "128k");
    encode("second.mp3", 22050, 70, "64k");
    const fs::path joined = dir_ / "joined.mp3";
    {
        std::ofstream out(joined, std::ios::binary);
        for (const char* part : {"first.mp3", "second.mp3"})
            out << std::ifstream(dir_ / part, std::ios::binary).rdbuf();
    }
    ASSERT_GE(fs::file_size(joined), 1U << 20);  // decoded sequentially
    auto whole = AudioFileDecoder(joined).decode_file();
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    ASSERT_GT(whole->frame_count(), 109U * 44100);

    // Paced by the real clock (1 ms between chunks): the test only counts what arrives.
    auto device = AudioDeviceFetcher::create_file_device(joined, rt::real_clock());
    ASSERT_TRUE(device.has_value());
    ASSERT_EQ(device->spec.sample_rate, 44100U);
    auto [audio_tx, audio_rx] = rt::Channel<AudioSampleUnsized>(2);
    auto [error_tx, error_rx] = rt::Channel<AudioStreamError>(2);
    ASSERT_TRUE(device->device->capture(audio_tx, error_tx).has_value());
    std::size_t frames = 0;
    while (frames < whole->frame_count()) {
        // A device that stops early fails the test instead of blocking it.
        auto chunk = audio_rx.recv_timeout(rt::real_clock(), 10s);
        ASSERT_TRUE(chunk.has_value()) << "stopped after " << frames << " frames";
        for (std::size_t i = 0; i < chunk->frame_count(); ++i)
            ASSERT_EQ(chunk->samples()[0][i], whole->samples()[0][frames + i]) << frames + i;
        frames += chunk->frame_count();
    }
    EXPECT_EQ(frames, whole->frame_count());
    EXPECT_FALSE(error_rx.try_recv().has_value());
}

}  // namespace
}  // namespace razuvod::engine
