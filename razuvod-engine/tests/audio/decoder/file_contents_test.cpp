// Whatever a file holds under an audio extension, FFmpeg reads it only through the containers
// audio comes in and runs only audio decoders on it: a picture, a playlist, subtitles or a
// container the decoder does not read fail as an unsupported format, and the audio of every
// container read decodes, beside any picture or video it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "error/engine_error.hpp"
#include "media_folder.hpp"
#include "opened_codecs.hpp"

namespace razuvod::engine::testing {
namespace {

constexpr std::size_t kCodecSlack = 2400;  // frames a codec may add or drop (priming, padding)

const std::string kSine = "sine=frequency=440:sample_rate=48000:duration=0.5";
const std::string kPicture = "color=c=red:s=16x16";

struct Content {
    std::string file;  // its extension picks the reader
    std::string bytes;
    std::string error;  // a part of the expected error; empty: the half second decodes
    EngineError::Kind kind = EngineError::Kind::UnsupportedFileFormat;
};

class FileContents : public MediaFolder {};

TEST_F(FileContents, OnlyAudioContainersAndAudioDecodersAreReached) {
    const std::string png =
        ffmpeg("picture.png", {"-f", "lavfi", "-i", kPicture, "-frames:v", "1"});
    const std::string jpeg = ffmpeg(
        "picture.jpg", {"-f", "lavfi", "-i", kPicture, "-frames:v", "1", "-pix_fmt", "yuvj420p"});
    const std::string jxl =
        ffmpeg("picture.jxl", {"-f", "lavfi", "-i", kPicture, "-frames:v", "1", "-c:v", "libjxl"});
    // An ID3 tag holding only padding: FFmpeg probes what follows it.
    const std::string id3_tag = std::string("ID3\x04\0\0\0\0\0\x0a", 10) + std::string(10, '\0');
    const std::string m4a = encode_sine("tone.m4a", 0.5, 2, "aac");
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                 path("tone.m4a").string() + "\n#EXT-X-ENDLIST\n";
    const std::string concat = "ffconcat version 1.0\nfile '" + path("tone.m4a").string() + "'\n";
    const std::string srt =
        "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
        "2\n00:00:01,000 --> 00:00:02,000\nWorld\n";
    const std::string webvtt = "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n";

    // The AAC track's decoder configuration names object type 0x6C, a JPEG picture.
    std::string picture_track = m4a;
    const std::size_t esds = picture_track.find("esds");
    ASSERT_NE(esds, std::string::npos);
    const std::size_t object_type = picture_track.find("\x40\x15", esds);
    ASSERT_NE(object_type, std::string::npos);
    picture_track[object_type] = '\x6C';

    const std::vector<Content> cases = {
        {"picture.wav", png, "Unsupported file format: png_pipe"},
        {"photo.mp3", jpeg, "Unsupported file format: jpeg_pipe"},
        {"tagged_picture.mp3", id3_tag + jxl, "Unsupported file format: jpegxl_pipe"},
        {"playlist.mp4", playlist, "Unsupported file format: hls"},
        {"list.m4a", concat, "Unsupported file format: concat"},
        {"subtitles.m4a", srt, "Unsupported file format: srt"},
        {"captions.aac", webvtt, "Unsupported file format: webvtt"},
        {"aiff.wav", encode_sine("tone.aiff", 0.5, 2, "pcm_s16be"),
         "Unsupported file format: aiff"},
        {"picture_track.m4a", picture_track, "Failed to create decoder",
         EngineError::Kind::AudioDecoding},

        {"tone.wav", encode_sine("tone.wav", 0.5, 2, "pcm_s16le"), ""},
        {"tone.mp3", encode_sine("tone.mp3", 0.5, 2, "libmp3lame"), ""},
        {"tone.m4a", m4a, ""},
        {"adts.aac", encode_sine("tone.aac", 0.5, 2, "aac"), ""},
        {"flac.m4a", encode_sine("tone.flac", 0.5, 2, "flac"), ""},
        {"vorbis.mp4", encode_sine("tone.ogg", 0.5, 2, "libvorbis"), ""},
        {"opus.m4a", encode_sine("tone.opus", 0.5, 2, "libopus"), ""},
        {"matroska.mov", encode_sine("tone.mka", 0.5, 2, "pcm_s16le"), ""},
        {"webm.mp4", encode_sine("tone.webm", 0.5, 2, "libopus"), ""},
        {"cover_art.mp3",
         ffmpeg("cover.mp3", {"-f", "lavfi", "-i", kSine, "-i", path("picture.png").string(),
                              "-map", "0:a", "-map", "1:v", "-ac", "2", "-c:a", "libmp3lame",
                              "-c:v", "png", "-disposition:v", "attached_pic"}),
         ""},
        {"video.mov",
         ffmpeg("video.mov", {"-f", "lavfi", "-i", kSine, "-f", "lavfi", "-i",
                              "testsrc=size=32x32:rate=5:duration=0.5", "-ac", "2", "-c:a", "aac",
                              "-c:v", "mjpeg"}),
         ""},
    };
    for (const Content& c : cases) {
        SCOPED_TRACE(c.file);
        const AudioFileDecoder decoder(write(c.file, c.bytes));
        const OpenedCodecs opened;
        auto decoded = decoder.decode_file();
        auto metadata = decoder.get_metadata();
        auto mono = decoder.decode_file_mono(16000);
        EXPECT_EQ(opened.other_than_audio_decoders(), std::vector<std::string>{});

        if (c.error.empty()) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            EXPECT_EQ(decoded->spec().channels, 2U);
            EXPECT_NEAR(static_cast<double>(decoded->frame_count()), kFrames, kCodecSlack);
            EXPECT_TRUE(metadata.has_value()) << metadata.error().to_string();
            EXPECT_TRUE(mono.has_value()) << mono.error().to_string();
            continue;
        }
        // The whole file, its metadata and its mono decoding are refused alike.
        auto expect_refused = [&](const auto& result) {
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(root_is(result.error(), c.kind)) << result.error().to_string();
            EXPECT_NE(result.error().to_string().find(c.error), std::string::npos)
                << result.error().to_string();
        };
        expect_refused(decoded);
        expect_refused(metadata);
        expect_refused(mono);
    }
}

}  // namespace
}  // namespace razuvod::engine::testing
