// Files as users have them: chained Oggs and joined MP3s whose format changes part way, 5.1 audio
// from both readers, an Ogg with damaged pages. Each decodes whole, in its first format and in
// WAV channel order, as the ffmpeg tool decodes its parts, and the file device's streaming
// decoder gives the same audio.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_utils.hpp"
#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/channel_converter.hpp"
#include "log/filter.hpp"
#include "log/hook_sink.hpp"
#include "log/logger.hpp"
#include "record/file/decoded_streaming.hpp"
#include "test_paths.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using Channels = AudioSampleUnsized::Channels;

constexpr double kTolerance = 1e-6;
// ffmpeg 5.1 may end a Vorbis stream up to a block early or late.
constexpr std::size_t kToolEndSlack = 1024;

fs::path media(const std::string& name) {
    return fs::path(RAZUVOD_FIXTURES_DIR) / "decoder_media" / name;
}

// The ffmpeg tool's decoding of `name` (raw interleaved floats), one vector per channel.
Channels tool_output(const std::string& name, std::uint32_t channels) {
    std::ifstream in(media(name + ".f32"), std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<float> interleaved(bytes.size() / sizeof(float));
    std::memcpy(interleaved.data(), bytes.data(), interleaved.size() * sizeof(float));
    Channels out(channels);
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        out[i % channels].push_back(interleaved[i]);
    return out;
}

Channels converted(const Channels& audio, std::uint32_t rate, std::uint32_t to_channels,
                   std::uint32_t to_rate) {
    Channels out = ChannelConverter::convert_channels(
        audio, static_cast<std::uint32_t>(audio.size()), to_channels);
    if (rate != to_rate) {
        for (auto& channel : out)
            channel = AudioUtils::resample_channel(channel, rate, to_rate);
    }
    return out;
}

AudioSampleUnsized decode_whole(const fs::path& path) {
    auto decoded = AudioFileDecoder(path).decode_file();
    EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
    return decoded ? std::move(*decoded) : *AudioSampleUnsized::create({}, {});
}

// The file device's streaming decoder, read in its 8192-frame chunks to the end.
Channels decode_streamed(const fs::path& path, std::uint32_t channels) {
    SequentialStreamingDecoder decoder(path, channels);
    Channels out(channels);
    while (true) {
        auto chunk = decoder.read_next_chunk(8192);
        EXPECT_TRUE(chunk.has_value()) << chunk.error().to_string();
        if (!chunk || chunk->front().empty())
            return out;
        for (std::uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), (*chunk)[c].begin(), (*chunk)[c].end());
    }
}

// Frames [offset, offset + expected length) of `actual` against `expected`, over `frames` frames
// (all of `expected` when none).
void expect_close(const Channels& actual, std::size_t offset, const Channels& expected,
                  std::size_t frames = SIZE_MAX) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) {
        const std::size_t n = std::min(frames, expected[c].size());
        ASSERT_GE(actual[c].size(), offset + n) << "channel " << c;
        double worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            double d = std::abs(double(actual[c][offset + i]) - double(expected[c][i]));
            if (d > worst) {
                worst = d;
                worst_at = i;
            }
        }
        EXPECT_LE(worst, kTolerance) << "channel " << c << ", frame " << worst_at;
    }
}

// The power of `frequency` in a channel (Goertzel).
double power_at(std::span<const float> samples, double frequency, double rate) {
    const double k = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Records the warnings and errors the code under test logs.
class LogRecorder {
  public:
    LogRecorder() {
        log::set_filter(log::Filter(log::LevelFilter::Warn));
        log::set_sinks({std::make_shared<log::HookSink>([this](const log::Event& event) {
            events_.push_back({std::string(event.target), event.message});
        })});
    }
    ~LogRecorder() { log::set_sinks({}); }

    std::size_t count(std::string_view target) const {
        return std::count_if(events_.begin(), events_.end(),
                             [&](const auto& e) { return e.first == target; });
    }

  private:
    std::vector<std::pair<std::string, std::string>> events_;
};

struct Part {
    std::string file;
    std::uint32_t channels;
    std::uint32_t rate;
};

struct Joined {
    std::string file;
    std::vector<Part> parts;  // the first gives the format of the whole
};

TEST(RealWorldFiles, JoinedPartsDecodeWholeInTheFirstPartsFormat) {
    const std::vector<Joined> cases = {
        {"chained_channels.ogg",
         {{"part_48k_stereo.ogg", 2, 48000}, {"part_48k_mono.ogg", 1, 48000}}},
        {"chained_rate.ogg",
         {{"part_48k_stereo.ogg", 2, 48000}, {"part_32k_stereo.ogg", 2, 32000}}},
        {"joined_rate.mp3", {{"part_44k_stereo.mp3", 2, 44100}, {"part_22k_stereo.mp3", 2, 22050}}},
        {"joined_channels.mp3",
         {{"part_44k_stereo.mp3", 2, 44100}, {"part_44k_mono.mp3", 1, 44100}}},
    };
    for (const Joined& c : cases) {
        SCOPED_TRACE(c.file);
        const Part& first = c.parts.front();
        AudioSampleUnsized whole = decode_whole(media(c.file));
        ASSERT_EQ(whole.spec().channels, first.channels);
        ASSERT_EQ(whole.spec().sample_rate, first.rate);
        auto metadata = AudioFileDecoder(media(c.file)).get_metadata();
        ASSERT_TRUE(metadata.has_value()) << metadata.error().to_string();
        EXPECT_EQ(metadata->channels, first.channels);
        EXPECT_EQ(metadata->sample_rate, first.rate);
        EXPECT_EQ(decode_streamed(media(c.file), first.channels), whole.samples());

        std::size_t offset = 0;
        for (const Part& part : c.parts) {
            SCOPED_TRACE(part.file);
            AudioSampleUnsized alone = decode_whole(media(part.file));
            ASSERT_EQ(alone.spec().channels, part.channels);
            ASSERT_EQ(alone.spec().sample_rate, part.rate);
            // The part decodes as the ffmpeg tool decodes it.
            Channels tool = tool_output(part.file, part.channels);
            EXPECT_NEAR(double(tool[0].size()), double(alone.frame_count()), kToolEndSlack);
            expect_close(alone.samples(), 0, tool, alone.frame_count());
            if (tool[0].size() == alone.frame_count())
                expect_close(whole.samples(), offset,
                             converted(tool, part.rate, first.channels, first.rate));
            // Inside the whole file it is the part converted to the first format.
            Channels expected = converted(alone.samples(), part.rate, first.channels, first.rate);
            expect_close(whole.samples(), offset, expected);
            offset += expected[0].size();
        }
        EXPECT_EQ(whole.frame_count(), offset);
    }
}

TEST(RealWorldFiles, SurroundComesInWavOrderFromBothReaders) {
    // The tone of each 5.1 channel in WAV order (L, R, C, LFE, BL, BR).
    const std::vector<double> tones = {300, 500, 700, 80, 1100, 1300};
    for (const std::string file : {"surround.ogg", "surround.m4a"}) {
        SCOPED_TRACE(file);
        AudioSampleUnsized whole = decode_whole(media(file));
        ASSERT_EQ(whole.spec().channels, 6U);
        ASSERT_EQ(whole.spec().sample_rate, 48000U);
        Channels tool = tool_output(file, 6);
        EXPECT_NEAR(double(tool[0].size()), double(whole.frame_count()), kToolEndSlack);
        expect_close(whole.samples(), 0, tool, whole.frame_count());
        EXPECT_EQ(decode_streamed(media(file), 6), whole.samples());

        for (std::size_t c = 0; c < 6; ++c) {
            std::span<const float> middle(whole.samples()[c].data() + 9600, 24000);
            for (std::size_t other = 0; other < 6; ++other) {
                if (other == c)
                    continue;
                EXPECT_GT(power_at(middle, tones[c], 48000),
                          100 * power_at(middle, tones[other], 48000))
                    << "channel " << c << " against the tone of " << other;
            }
        }
    }
}

// Decoding straight to one channel at a rate gives, sample for sample, what decoding whole,
// mixing down and resampling give, whatever format changes, channel count or rate the file has.
TEST(RealWorldFiles, MonoDecodingEqualsDecodingWholeThenMixingAndResampling) {
    for (const std::string file :
         {"chained_channels.ogg", "chained_rate.ogg", "joined_rate.mp3", "joined_channels.mp3",
          "surround.ogg", "surround.m4a", "damaged.ogg", "part_44k_mono.mp3"}) {
        for (const std::uint32_t rate : {16000U, 44100U, 48000U}) {
            SCOPED_TRACE(file + " at " + std::to_string(rate) + " Hz");
            AudioSampleUnsized expected = decode_whole(media(file));
            expected.mono();
            if (expected.spec().sample_rate != rate)
                expected.resample(rate);
            auto mono = AudioFileDecoder(media(file)).decode_file_mono(rate);
            ASSERT_TRUE(mono.has_value()) << mono.error().to_string();
            EXPECT_EQ(mono->spec(), expected.spec());
            ASSERT_GT(mono->frame_count(), 0U);
            EXPECT_TRUE(mono->samples() == expected.samples());
        }
    }
    auto unsupported = AudioFileDecoder(media("surround.flac")).decode_file_mono(16000);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_NE(unsupported.error().to_string().find("Unsupported file format: flac"),
              std::string::npos)
        << unsupported.error().to_string();
}

TEST(RealWorldFiles, DamagedOggDecodesPastTheDamageWithOneWarning) {
    const char* kDecoderTarget = "razuvod_engine::audio::decoder";
    AudioSampleUnsized whole = [&] {
        LogRecorder recorded;
        AudioSampleUnsized decoded = decode_whole(media("damaged.ogg"));
        EXPECT_EQ(recorded.count(kDecoderTarget), 1U);
        return decoded;
    }();
    ASSERT_EQ(whole.spec().channels, 2U);
    Channels tool = tool_output("damaged.ogg", 2);
    // Most of the 10 seconds survive; the tool loses the same pages.
    EXPECT_GT(whole.frame_count(), 6U * 44100);
    EXPECT_NEAR(double(tool[0].size()), double(whole.frame_count()), kToolEndSlack);
    expect_close(whole.samples(), 0, tool, whole.frame_count());

    LogRecorder recorded;
    EXPECT_EQ(decode_streamed(media("damaged.ogg"), 2), whole.samples());
    EXPECT_EQ(recorded.count(kDecoderTarget), 1U);
}

// Runs `body` with standard error sent to a file; what was written there.
template <class Body>
std::string standard_error_during(const fs::path& capture, Body&& body) {
    std::fflush(stderr);
    int saved = ::dup(STDERR_FILENO);
    int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(::dup2(file, STDERR_FILENO), 0);
    ::close(file);
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::ifstream in(capture);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(RealWorldFiles, FfmpegMessagesGoToTheLogNotToStandardError) {
    test_support::TempDir dir;
    // Garbage over the middle of an MP3: FFmpeg complains about the frames there.
    std::ifstream in(media("joined_rate.mp3"), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 2048; ++i)
        bytes[i] = static_cast<char>(i * 37);
    const fs::path damaged = dir.path() / "damaged.mp3";
    std::ofstream(damaged, std::ios::binary) << bytes;

    std::size_t logged = 0;
    std::string written = standard_error_during(dir.path() / "stderr", [&] {
        (void)AudioFileDecoder(damaged).decode_file();  // nothing logs without a sink
        LogRecorder recorded;
        (void)AudioFileDecoder(damaged).decode_file();
        logged = recorded.count("ffmpeg");
    });
    EXPECT_EQ(written, "");
    EXPECT_GT(logged, 0U);
}

}  // namespace
}  // namespace razuvod::engine
