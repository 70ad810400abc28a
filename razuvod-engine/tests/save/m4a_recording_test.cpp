// What an M4A recording gives back: the captured signal, placed where it was captured, without
// breaks where the recording line's blocks meet, and a length its header states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_utils.hpp"
#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "save/audio/m4a_writer.hpp"
#include "testing/temp_dir.hpp"
#include "tone.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using test_audio::float_spec;
using Bytes = std::string;

// The recording line hands the writers blocks of this length.
constexpr double kBlockSeconds = 0.5;

// Band-limited noise: a sum of tones of random frequencies and phases, so that a shift of the
// signal by any lag shows in its correlation.
std::vector<float> noise(std::uint32_t rate, double seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> frequency(100.0, std::min(4000.0, rate / 2.5));
    std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
    std::vector<double> frequencies(24);
    std::vector<double> phases(frequencies.size());
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        frequencies[k] = frequency(random);
        phases[k] = phase(random);
    }
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double value = 0;
        for (std::size_t k = 0; k < frequencies.size(); ++k)
            value += std::sin(2 * std::numbers::pi * frequencies[k] * double(i) / rate + phases[k]);
        out[i] = static_cast<float>(0.4 * value / std::sqrt(double(frequencies.size())));
    }
    return out;
}

// A tone sweeping from 200 Hz to 2 kHz: the encoder keeps its waveform closely, so what differs
// is the conversion's, and no two lags look alike.
std::vector<float> chirp(std::uint32_t rate, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        const double cycles = 200.0 * t + (2000.0 - 200.0) * t * t / (2 * seconds);
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * cycles));
    }
    return out;
}

AudioSampleUnsized audio_of(const std::vector<float>& channel, std::uint32_t channels,
                            std::uint32_t rate) {
    return AudioSampleUnsized::create(AudioSampleUnsized::Channels(channels, channel),
                                      float_spec(channels, rate))
        .value();
}

// Writes `channel` on each of `channels` channels at `rate` into `file` in the recording line's
// blocks. With `copy_before_finalize`, the file as it stood before the writer finished is copied
// there first: what a kill would have left.
void record(const fs::path& file, const std::vector<float>& channel, std::uint32_t channels,
            std::uint32_t rate, const std::optional<fs::path>& copy_before_finalize = {}) {
    auto writer = M4aWriter::create(file, float_spec(channels, rate));
    ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
    const auto block = static_cast<std::size_t>(kBlockSeconds * rate);
    for (std::size_t at = 0; at < channel.size(); at += block) {
        const std::vector<float> part(
            channel.begin() + static_cast<std::ptrdiff_t>(at),
            channel.begin() + static_cast<std::ptrdiff_t>(std::min(channel.size(), at + block)));
        ASSERT_TRUE((*writer)->write(audio_of(part, channels, rate)).has_value());
    }
    if (copy_before_finalize)
        fs::copy_file(file, *copy_before_finalize, fs::copy_options::overwrite_existing);
    ASSERT_TRUE((*writer)->finalize().has_value());
}

// The lag, within ±`max_lag`, at which `decoded` best matches `reference`: decoded[i + lag]
// follows reference[i]. Measured over a window starting at `from` in the reference.
long best_lag(const std::vector<float>& decoded, const std::vector<float>& reference,
              std::size_t from, long max_lag) {
    constexpr std::size_t kWindow = 8192;
    long best = 0;
    double best_score = -1e300;
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        double score = 0;
        for (std::size_t i = from; i < from + kWindow && i < reference.size(); ++i) {
            const long at = static_cast<long>(i) + lag;
            if (at >= 0 && at < static_cast<long>(decoded.size()))
                score += double(decoded[static_cast<std::size_t>(at)]) * reference[i];
        }
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

std::uint64_t read_be(const Bytes& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The first box of type `type` among those of bytes [begin, end): its offset, or none.
std::optional<std::size_t> find_box(const Bytes& bytes, std::size_t begin, std::size_t end,
                                    const std::string& type) {
    for (std::size_t at = begin; at + 8 <= end;) {
        const std::uint64_t size = read_be(bytes, at, 4);
        if (size < 8 || size > end - at)
            return std::nullopt;
        if (bytes.compare(at + 4, 4, type) == 0)
            return at;
        at += size;
    }
    return std::nullopt;
}

// The box at the end of `path`, each type a child of the one before: its offset, or none.
std::optional<std::size_t> box_at(const Bytes& bytes, const std::vector<std::string>& path) {
    std::size_t begin = 0;
    std::size_t end = bytes.size();
    std::optional<std::size_t> box;
    for (const std::string& type : path) {
        box = find_box(bytes, begin, end, type);
        if (!box)
            return std::nullopt;
        begin = *box + 8;
        end = *box + read_be(bytes, *box, 4);
    }
    return box;
}

class M4aRecording : public ::testing::Test {
  protected:
    test_support::TempDir dir{"razuvod-m4a-recording"};
};

// Input at a rate the encoder does not take is converted as one stream: where the blocks meet,
// the decoded recording is as close to one conversion of the whole input as anywhere else.
TEST_F(M4aRecording, ResampledBlocksJoinWithoutABreak) {
    for (const std::uint32_t rate : {16000U, 22050U, 96000U}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz input");
        const std::vector<float> input = chirp(rate, 3.0);
        const fs::path file = dir.path() / "resampled.m4a";
        record(file, input, 1, rate);
        auto decoded = AudioFileDecoder(file).decode_file();
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        ASSERT_EQ(decoded->spec().sample_rate, 48000U);
        const std::vector<float>& heard = decoded->samples()[0];
        const std::vector<float> whole = AudioUtils::resample_channel(input, rate, 48000);

        // The encoder's priming, if any, is measured, not assumed.
        const long lag = best_lag(heard, whole, 48000, 2048);
        constexpr std::size_t kBlock = 24000;  // a block at 48 kHz
        constexpr std::size_t kNearJoin = 480;  // 10 ms either side
        double near_joins = 0;
        double elsewhere = 0;
        for (std::size_t i = 4096; i + 4096 < whole.size(); ++i) {
            const long at = static_cast<long>(i) + lag;
            if (at < 0 || at >= static_cast<long>(heard.size()))
                continue;
            const double error = std::abs(double(heard[static_cast<std::size_t>(at)]) - whole[i]);
            const std::size_t from_join = std::min(i % kBlock, kBlock - i % kBlock);
            (from_join <= kNearJoin ? near_joins : elsewhere) =
                std::max(from_join <= kNearJoin ? near_joins : elsewhere, error);
        }
        EXPECT_LE(near_joins, 1.5 * elsewhere) << "elsewhere " << elsewhere;
    }
}


struct Capture {
    std::uint32_t channels;
    std::uint32_t rate;  // of the input; the file's is 44100 or 48000 Hz
    double seconds;
};

const std::vector<Capture> kCaptures = {{1, 48000, 2.5}, {2, 44100, 3.0}, {1, 16000, 1.7}};

// A finished recording states its length where players read it, in its movie header and in the
// header of its fragments, and its fragments still hold all its audio.
TEST_F(M4aRecording, AFinishedRecordingStatesItsLengthInItsHeader) {
    for (const Capture& capture : kCaptures) {
        SCOPED_TRACE(testing::Message() << capture.channels << " channels at " << capture.rate
                                        << " Hz, " << capture.seconds << " s");
        const fs::path file = dir.path() / "stated.m4a";
        record(file, test_audio::sine(1, capture.rate, capture.seconds).samples()[0],
               capture.channels, capture.rate);
        std::ifstream in(file, std::ios::binary);
        const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        const auto mvhd = box_at(bytes, {"moov", "mvhd"});
        const auto mehd = box_at(bytes, {"moov", "mvex", "mehd"});
        const auto tkhd = box_at(bytes, {"moov", "trak", "tkhd"});
        const auto stsz = box_at(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsz"});
        ASSERT_TRUE(mvhd && mehd && tkhd && stsz);
        ASSERT_EQ(bytes[*mvhd + 8], 0) << "a version-0 movie header";
        const double timescale = static_cast<double>(read_be(bytes, *mvhd + 20, 4));
        const double expected = capture.seconds * timescale;
        EXPECT_NEAR(static_cast<double>(read_be(bytes, *mvhd + 24, 4)), expected, 1.0);
        EXPECT_NEAR(static_cast<double>(read_be(bytes, *mehd + 12, 4)), expected, 1.0);
        EXPECT_NEAR(static_cast<double>(read_be(bytes, *tkhd + 28, 4)), expected, 1.0);

        // Fragmented still: no sample in the movie's own tables, all of them in fragments.
        EXPECT_EQ(read_be(bytes, *stsz + 16, 4), 0U) << "samples in the movie box";
        EXPECT_NE(bytes.find("moof"), std::string::npos);
        const std::uint32_t out_rate = M4aWriter::output_rate_for(capture.rate);
        auto decoded = AudioFileDecoder(file).decode_file();
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_NEAR(test_audio::seconds_of(*decoded), capture.seconds, 0.05);

        // The decoder states it, frame for frame.
        auto stated = PacketDecoder::open(file, {.probe_failure = "probe", .create_decoder = false});
        ASSERT_TRUE(stated.has_value()) << stated.error().to_string();
        EXPECT_EQ(stated->total_frames(),
                  static_cast<std::uint64_t>(std::llround(capture.seconds * out_rate)));
    }
}

// The decoded recording lines up with the captured audio within a millisecond, once finished
// and as a kill would have left it: the encoder's priming is not heard.
TEST_F(M4aRecording, TheRecordingStartsWhereTheCaptureStarts) {
    for (const Capture& capture : kCaptures) {
        SCOPED_TRACE(testing::Message() << capture.channels << " channels at " << capture.rate
                                        << " Hz");
        const std::vector<float> input = noise(capture.rate, 2.0, 11);
        const fs::path finished = dir.path() / "aligned.m4a";
        const fs::path killed = dir.path() / "killed.m4a";
        record(finished, input, capture.channels, capture.rate, killed);
        const std::uint32_t out_rate = M4aWriter::output_rate_for(capture.rate);
        const std::vector<float> captured =
            capture.rate == out_rate ? input
                                     : AudioUtils::resample_channel(input, capture.rate, out_rate);
        for (const fs::path& file : {finished, killed}) {
            SCOPED_TRACE(file.filename().string());
            auto decoded = AudioFileDecoder(file).decode_file();
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            ASSERT_EQ(decoded->spec().sample_rate, out_rate);
            for (const std::size_t from : {std::size_t{0}, std::size_t{out_rate / 2}}) {
                const long lag = best_lag(decoded->samples().back(), captured, from, 2048);
                EXPECT_LE(std::abs(lag), static_cast<long>(out_rate / 1000))
                    << "the recording is " << lag << " frames late at frame " << from;
            }
        }
    }
}

}  // namespace
}  // namespace razuvod::engine
