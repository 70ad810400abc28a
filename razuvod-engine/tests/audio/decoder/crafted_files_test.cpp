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
        // A damaged WAV fails as a whole, as its decoder reports the broken last frame.
        {"data_ends_mid_frame.wav", wav_file(kHalfSecondBytes + 3, kFrames) + "abc", kFrames, 0,
         "Decode error"},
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

}  // namespace
}  // namespace razuvod::engine::testing
