// Files whose headers claim far more audio than they hold, cut short or holding no audio decode
// to a clear error or to the audio actually present, and the decoder never holds much more memory
// than that audio.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/mem.h>
}

#include <cmath>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_watch.hpp"
#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "error/engine_error.hpp"
#include "media_folder.hpp"

namespace razuvod::engine::testing {
namespace {

void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(value >> (8 * i));
}

// A 16-bit stereo 48 kHz WAV whose RIFF and data chunk sizes both state `claimed` bytes of
// samples, followed by `frames` frames of a sine.
std::string wav_file(std::uint32_t claimed, std::size_t frames) {
    std::string out = "RIFF";
    put_le(out, claimed > 0xFFFFFFFF - 36 ? 0xFFFFFFFF : claimed + 36, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 2, 2);
    put_le(out, kRate, 4);
    put_le(out, kRate * 4, 4);
    put_le(out, 4, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, claimed, 4);
    for (std::size_t i = 0; i < frames; ++i) {
        auto value = static_cast<std::int16_t>(
            8000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / kRate));
        put_le(out, static_cast<std::uint16_t>(value), 2);
        put_le(out, static_cast<std::uint16_t>(value), 2);
    }
    return out;
}

constexpr std::uint32_t kHalfSecondBytes = kFrames * 4;

// The half-second WAV with its header stating `rate` instead.
std::string wav_at_rate(std::uint32_t rate) {
    std::string out = wav_file(kHalfSecondBytes, kFrames);
    std::string stated;
    put_le(stated, rate, 4);
    out.replace(24, 4, stated);  // the fmt chunk's sample rate
    return out;
}

struct Crafted {
    std::string file;  // its extension picks the reader
    std::string bytes;
    std::size_t frames = 0;            // stereo frames of audio the file really holds
    std::size_t slack = 0;             // frames a codec may add or drop (priming, padding)
    std::optional<std::string> error;  // a part of the expected error; none: the audio decodes
};

class CraftedFiles : public MediaFolder {};

TEST_F(CraftedFiles, DecodeToTheAudioPresentWithMemoryBoundedByIt) {
    std::string mp3 = encode_sine("base.mp3", 0.5, 2, "libmp3lame");
    std::string m4a = encode_sine("base.m4a", 0.5, 2, "aac");
    std::string mp3_empty = encode_sine("empty.mp3", 0.5, 2, "libmp3lame", {"-t", "0"});
    std::string m4a_empty = encode_sine("empty.m4a", 0.5, 2, "aac", {"-t", "0"});
    std::string ogg_stereo = encode_sine("stereo.ogg", 0.5, 2, "libvorbis");
    // The second link of a chained file: a serial number of its own.
    std::string ogg_mono = encode_sine("mono.ogg", 0.5, 1, "libvorbis", {"-serial_offset", "7"});

    // The MP3's Info tag states 2^31 - 1 frames of 1152 samples (about 600 days).
    std::string mp3_claim = mp3;
    patch_be32(mp3_claim, "Info", 8, 0x7FFFFFFF);
    // The M4A's time-to-sample table states 2^31 - 1 more packets than it holds.
    std::string m4a_count = m4a;
    patch_be32(m4a_count, "stts", 12, 0x7FFFFFFF);
    // The M4A's chunk offset table states 2^25 + 1 entries: FFmpeg would allocate 256 MiB for
    // them before reading any.
    std::string m4a_offsets = m4a;
    patch_be32(m4a_offsets, "stco", 8, 0x02000001);

    const std::vector<Crafted> cases = {
        {"data_claims_4_gib.wav", wav_file(0xFFFFFFFF, kFrames), kFrames, 0, {}},
        {"data_claims_50_seconds.wav", wav_file(kHalfSecondBytes * 100, kFrames), kFrames, 0, {}},
        // The file's end cuts its last frame: the frames before it decode.
        {"data_ends_mid_frame.wav", wav_file(kHalfSecondBytes + 3, kFrames) + "abc", kFrames, 0,
         {}},
        {"empty_data.wav", wav_file(0, 0), 0, 0, {}},
        // A resampler to 16 kHz would build a filter of millions of taps for the first, and
        // turn the second's half second into hours.
        {"rate_of_1_ghz.wav", wav_at_rate(1056975860), 0, 0, "Unsupported sample rate"},
        {"rate_of_1_hz.wav", wav_at_rate(1), 0, 0, "Unsupported sample rate"},
        {"header_cut.wav", wav_file(kHalfSecondBytes, 0).substr(0, 20), 0, 0,
         "Failed to probe WAV file"},
        {"frames_claim_600_days.mp3", mp3_claim, kFrames, 2400, {}},
        {"cut_in_its_first_frame.mp3", mp3.substr(0, 100), 0, 0, "Audio decoding error"},
        {"no_audio_frames.mp3", mp3_empty, 0, 0, "Failed to probe MP3 file"},
        {"packets_claim_2_billion.m4a", m4a_count, kFrames, 2048, {}},
        {"chunk_offsets_claim_33_million.m4a", m4a_offsets, 0, 0, "Failed to probe AAC/MP4 file"},
        {"cut_before_its_index.m4a", m4a.substr(0, m4a.size() / 2), 0, 0,
         "Failed to probe AAC/MP4 file"},
        {"no_audio_track.m4a", m4a_empty, 0, 0, "No valid audio track found"},
        // Both links decode; the mono one fills both channels.
        {"stereo_then_mono.ogg", ogg_stereo + ogg_mono, 2 * kFrames, 0, {}},
        {"header_cut.ogg", ogg_stereo.substr(0, 100), 0, 0, "ov_open_callbacks"},
    };
    for (const Crafted& c : cases) {
        SCOPED_TRACE(c.file);
        AudioFileDecoder decoder(write(c.file, c.bytes));
        AllocationWatch watch;
        auto decoded = decoder.decode_file();
        const std::size_t peak = watch.peak_bytes();

        if (c.error) {
            ASSERT_FALSE(decoded.has_value()) << decoded->frame_count() << " frames";
            EXPECT_NE(decoded.error().to_string().find(*c.error), std::string::npos)
                << decoded.error().to_string();
        } else {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            EXPECT_EQ(decoded->spec().channels, 2U);
            EXPECT_NEAR(static_cast<double>(decoded->frame_count()), static_cast<double>(c.frames),
                        static_cast<double>(c.slack));
        }
        // Vectors that grow by doubling hold at most three times the audio while they move; the
        // rest is one decoded packet and the decoder's own small state.
        const std::size_t audio_bytes = (c.frames + c.slack) * 2 * sizeof(float);
        EXPECT_LE(peak, 3 * audio_bytes + (1U << 20));

        // Decoding straight to mono fails alike and reserves no more for a false claim.
        AllocationWatch mono_watch;
        auto mono = decoder.decode_file_mono(16000);
        EXPECT_EQ(mono.has_value(), decoded.has_value());
        if (c.error && !mono.has_value()) {
            EXPECT_NE(mono.error().to_string().find(*c.error), std::string::npos)
                << mono.error().to_string();
        }
        EXPECT_LE(mono_watch.peak_bytes(), 3 * audio_bytes + (1U << 20));
    }
}

TEST_F(CraftedFiles, FfmpegGrantsNoBlockAboveTheCapOnceADecoderOpened) {
    encode_sine("any.m4a", 0.5, 2, "aac");
    ASSERT_TRUE(AudioFileDecoder(path("any.m4a")).get_metadata());
    void* block = av_malloc(FFMPEG_MAX_ALLOCATION + 1);
    EXPECT_EQ(block, nullptr);
    av_free(block);
}

TEST_F(CraftedFiles, APlaylistDoesNotOpenTheFilesItNames) {
    encode_sine("named.mp3", 0.5, 2, "libmp3lame");
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                 path("named.mp3").string() + "\n#EXT-X-ENDLIST\n";
    auto decoded = AudioFileDecoder(write("playlist.mp3", playlist)).decode_file();
    ASSERT_FALSE(decoded.has_value()) << decoded->frame_count() << " frames read from the playlist";
    EXPECT_TRUE(root_is(decoded.error(), EngineError::Kind::UnsupportedFileFormat))
        << decoded.error().to_string();
}


struct Encoded {
    std::string file;
    std::string codec;
    std::vector<std::string> options;
    std::string cut_in_first_packet;  // a part of the error of the file cut inside it
};

// Every format the decoder takes, two seconds of stereo each; an M4A with its index up front.
// Cut inside its first packet, a stream without headers of its own fails to probe.
const std::vector<Encoded> kEncoded = {
    {"tone.wav", "pcm_s16le", {}, "No whole audio packet found"},
    {"tone.mp3", "libmp3lame", {}, "Failed to probe MP3 file"},
    {"tone.aac", "aac", {}, "No valid audio track found"},
    {"tone.m4a", "aac", {"-movflags", "+faststart"}, "No whole audio packet found"},
    {"tone.ogg", "libvorbis", {}, "No whole audio packet found"},
};

class CutFiles : public MediaFolder {
  protected:
    // Two seconds of stereo encoded as `encoded` says, and where its audio track's packets
    // start, in file order; a page's packets (Ogg) share its position.
    struct Made {
        std::string bytes;
        std::vector<std::size_t> packets;
    };
    Made make(const Encoded& encoded) {
        Made made{encode_sine(encoded.file, 2.0, 2, encoded.codec, encoded.options), {}};
        // ffprobe prints a packet's duration before its position.
        std::istringstream lines(probe(encoded.file, "packet=pos,duration_time"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string seconds;
            std::string position;
            if (!std::getline(fields, seconds, ',') || !std::getline(fields, position, ',') ||
                seconds.empty() || seconds == "N/A" || position.empty() || position == "N/A")
                continue;
            made.packets.push_back(std::stoul(position));
        }
        EXPECT_GE(made.packets.size(), 2U);
        return made;
    }

    std::size_t frames_of(const std::string& name, const std::string& bytes) {
        auto decoded = AudioFileDecoder(write(name, bytes)).decode_file();
        EXPECT_TRUE(decoded.has_value()) << name << ": " << decoded.error().to_string();
        return decoded ? decoded->frame_count() : 0;
    }
};

// A file cut anywhere in its last packet (or page) decodes to the audio before the cut.
TEST_F(CutFiles, AFileCutInsideItsLastPacketDecodesUpToTheCut) {
    for (const Encoded& encoded : kEncoded) {
        SCOPED_TRACE(encoded.file);
        const auto [bytes, packets] = make(encoded);
        ASSERT_FALSE(packets.empty());
        const std::size_t last = packets.back();
        ASSERT_LT(last, bytes.size());
        const std::size_t whole = frames_of("whole_" + encoded.file, bytes);
        // The file without its last packet, which it holds whole.
        const std::size_t before = frames_of("before_" + encoded.file, bytes.substr(0, last));
        EXPECT_GT(before, whole / 2);
        for (const std::size_t into : {std::size_t{1}, (bytes.size() - last) / 3,
                                       (bytes.size() - last) * 2 / 3, bytes.size() - last - 1}) {
            SCOPED_TRACE(::testing::Message() << "cut " << into << " bytes into the last packet");
            const std::size_t cut = frames_of("cut_" + encoded.file, bytes.substr(0, last + into));
            EXPECT_GE(cut, before);
            EXPECT_LE(cut, whole);
        }
    }
}

// A file cut before its first whole packet says so rather than decoding to nothing.
TEST_F(CutFiles, AFileCutBeforeItsFirstWholePacketSaysSo) {
    for (const Encoded& encoded : kEncoded) {
        SCOPED_TRACE(encoded.file);
        const auto [bytes, packets] = make(encoded);
        ASSERT_FALSE(packets.empty());
        // Inside the first packet, or the first page of audio.
        const std::size_t first = packets.front();
        std::size_t next = bytes.size();
        for (const std::size_t packet : packets)
            next = packet > first ? std::min(next, packet) : next;
        const std::size_t cut = first + std::min<std::size_t>(3, (next - first) / 2);
        auto decoded = AudioFileDecoder(write("cut_" + encoded.file, bytes.substr(0, cut)))
                           .decode_file();
        if (decoded.has_value()) {
            ADD_FAILURE() << "decoded " << decoded->frame_count() << " frames";
            continue;
        }
        EXPECT_TRUE(root_is(decoded.error(), EngineError::Kind::AudioDecoding))
            << decoded.error().to_string();
        EXPECT_NE(decoded.error().to_string().find(encoded.cut_in_first_packet),
                  std::string::npos)
            << decoded.error().to_string();
    }
}

// The length a file states is the container's, frame for frame, as ffprobe reads it.
TEST_F(CutFiles, TheStatedLengthIsExact) {
    for (const std::uint32_t rate : {32000U, 44100U, 48000U}) {
        for (const Encoded& encoded : kEncoded) {
            if (encoded.file == "tone.ogg")
                continue;  // read by libvorbisfile, which counts its granules itself
            SCOPED_TRACE(::testing::Message() << encoded.file << " at " << rate << " Hz");
            std::vector<std::string> args = {
                "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=1.3",
                "-c:a", encoded.codec};
            args.insert(args.end(), encoded.options.begin(), encoded.options.end());
            ffmpeg(encoded.file, args);
            // ffprobe prints the time base before the duration.
            std::istringstream fields(probe(encoded.file, "stream=duration_ts,time_base"));
            std::string numerator;
            std::string denominator;
            std::string duration;
            std::getline(fields, numerator, '/');
            std::getline(fields, denominator, ',');
            std::getline(fields, duration);
            if (duration == "N/A")
                continue;
            // duration × numerator / denominator seconds, in frames, rounded to the nearest.
            const unsigned long long scaled = std::stoull(duration) * std::stoull(numerator) * rate;
            const unsigned long long den = std::stoull(denominator);
            const unsigned long long expected = (scaled + den / 2) / den;
            auto stated = PacketDecoder::open(path(encoded.file),
                                              {.probe_failure = "probe", .create_decoder = false});
            ASSERT_TRUE(stated.has_value()) << stated.error().to_string();
            EXPECT_EQ(stated->total_frames(), expected);
        }
    }
}

}  // namespace
}  // namespace razuvod::engine::testing
