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

// The recording line hands the writers blocks of this length.
constexpr double kBlockSeconds = 0.5;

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

}  // namespace
}  // namespace razuvod::engine
