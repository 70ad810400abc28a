// Files written by our writers (or by the ffmpeg tool from them) decode back to the same tone;
// bad files fail with a clear error of the right kind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/readers.hpp"
#include "error/engine_error.hpp"
#include "save/audio/finalize_all.hpp"
#include "save/audio/m4a_writer.hpp"
#include "save/audio/ogg_writer.hpp"
#include "save/audio/wav_writer.hpp"
#include "tone.hpp"
#include "test_paths.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using test_audio::float_spec;
using test_audio::rms;
using test_audio::seconds_of;
using test_audio::sine;

// Gives each test a scratch folder that is removed with all its contents afterwards. Files belong
// under path(), or they outlive the test.
class DecodeRoundTrip : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        dir_ = fs::temp_directory_path() / ("rz_save_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Uses EXPECT because the fatal ASSERT macros only work in functions that return void.
    fs::path write_wav(const std::string& name, const AudioSampleUnsized& audio) {
        auto writer = WavFileWriter::create(path(name), audio.spec());
        EXPECT_TRUE(writer.has_value());
        EXPECT_TRUE(writer->write(audio).has_value());
        EXPECT_TRUE(writer->finalize().has_value());
        return path(name);
    }

    // Converts with the ffmpeg tool; the paths are the test's own.
    fs::path convert(const fs::path& from, const std::string& name, const std::string& args) {
        // The paths are quoted but args is not, so the shell splits it into options. It stands
        // after the first input, which lets a caller add a second input there.
        std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + from.string() + "' " +
                              args + " -ac 1 '" + path(name).string() + "'";
        // A missing ffmpeg also gives a non-zero status, so the test fails rather than skips.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path(name);
    }

    void write_bytes(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the helper returns.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    fs::path dir_;
};

TEST_F(DecodeRoundTrip, WavHeaderFollowsEveryBlock) {
    AudioSampleUnsized audio = sine(2, 48000, 2.0);
    auto writer = WavFileWriter::create(path("two.wav"), audio.spec());
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(audio).has_value());
    // Already before finalize the header counts the block: a file whose writer died decodes.
    {
        std::ifstream in(path("two.wav"), std::ios::binary);
        // The data size is the last four bytes of the 68-byte header, hence offset 64. Reading it
        // straight into an integer relies on a little-endian host, as WAV stores it that way.
        in.seekg(64);
        std::uint32_t size = 0;
        in.read(reinterpret_cast<char*>(&size), 4);
        // Two seconds at 48000 frames, two channels and four bytes per sample make 768000 bytes.
        EXPECT_EQ(size, 2U * 48000U * 2U * 4U);
        auto decoded = decode_wav(path("two.wav"));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(decoded->samples(), audio.samples());
    }
    ASSERT_TRUE(writer->finalize().has_value());
    EXPECT_EQ(fs::file_size(path("two.wav")), 68U + 2U * 48000U * 2U * 4U);

    auto decoded = decode_wav(path("two.wav"));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->spec(), float_spec(2, 48000));
    // Frames count once for all channels: 2 s at 48000 Hz are 96000 frames, though 192000 samples
    // are stored.
    EXPECT_EQ(decoded->frame_count(), 96000U);
    EXPECT_EQ(decoded->samples(), audio.samples());
}

TEST_F(DecodeRoundTrip, WritersDroppedWithoutFinalizeStillCompleteTheirFiles) {
    AudioSampleUnsized audio = sine(1, 16000, 0.5);
    {
        // The inner scope destroys the writer without finalize, and its destructor has to complete
        // the file before it is decoded below.
        auto writer = WavFileWriter::create(path("dropped.wav"), audio.spec());
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->write(audio).has_value());
    }
    auto wav = decode_wav(path("dropped.wav"));
    ASSERT_TRUE(wav.has_value()) << wav.error().to_string();
    // Float WAV is lossless, so the samples must match exactly. The two lossy formats below are
    // only checked for their length.
    EXPECT_EQ(wav->samples(), audio.samples());

    {
        // This create gives a pointer inside the result, hence the double dereference; the WAV
        // writer is held by value.
        auto writer = M4aWriter::create(path("dropped.m4a"), audio.spec());
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->write(audio).has_value());
    }
    auto m4a = AudioFileDecoder(path("dropped.m4a")).decode_file();
    ASSERT_TRUE(m4a.has_value()) << m4a.error().to_string();
    EXPECT_NEAR(seconds_of(*m4a), 0.5, 0.1);

    {
        auto writer = OggVorbisWriter::create(path("dropped.ogg"), audio.spec());
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE((*writer)->write(audio).has_value());
    }
    auto ogg = AudioFileDecoder(path("dropped.ogg")).decode_file();
    ASSERT_TRUE(ogg.has_value()) << ogg.error().to_string();
    EXPECT_NEAR(seconds_of(*ogg), 0.5, 0.1);
}

TEST_F(DecodeRoundTrip, EveryFormatDecodesToTheSameTone) {
    AudioSampleUnsized audio = sine(1, 44100, 1.5);
    fs::path wav = write_wav("tone.wav", audio);

    fs::path ogg = path("tone.ogg");
    {
        auto writer = OggVorbisWriter::create(ogg, audio.spec());
        ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
        ASSERT_TRUE((*writer)->write(audio).has_value());
        ASSERT_TRUE((*writer)->finalize().has_value());
    }
    fs::path m4a = path("tone.m4a");
    {
        auto writer = M4aWriter::create(m4a, audio.spec());
        ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
        ASSERT_TRUE((*writer)->write(audio).has_value());
        ASSERT_TRUE((*writer)->finalize().has_value());
    }
    // The first three come from our own writers, the rest from ffmpeg. The MOV adds a small black
    // video track, so the decoder has to pick out the audio, and its upper-case name tests that
    // case is ignored.
    const std::vector<fs::path> files = {
        wav,
        ogg,
        m4a,
        convert(wav, "tone.mp3", "-c:a libmp3lame -b:a 128k"),
        convert(wav, "tone.aac", "-c:a aac -b:a 128k"),
        convert(wav, "TONE.MOV",
                "-f lavfi -i color=c=black:s=32x32:d=1.5 -c:a aac -c:v mpeg4 -shortest"),
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        AudioFileDecoder decoder(file);
        // Metadata is read before decoding, and the decoded spec must equal it, so both paths have
        // to agree on every format.
        auto spec = decoder.get_metadata();
        ASSERT_TRUE(spec.has_value()) << spec.error().to_string();
        EXPECT_EQ(spec->channels, 1U);
        EXPECT_EQ(spec->sample_rate, 44100U);
        auto decoded = decoder.decode_file();
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(decoded->spec(), *spec);
        // Encoders add priming and padding of a few thousand samples at most.
        EXPECT_NEAR(seconds_of(*decoded), 1.5, 0.1);
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Results from 0.324 to
        // 0.384 pass, while silence or wrong scaling fails.
        EXPECT_NEAR(rms(decoded->samples()[0]), 0.5 / std::sqrt(2.0), 0.03);
    }
}

TEST_F(DecodeRoundTrip, M4aWritesAtANormalisedRate) {
    // These values pin the band around 44100: 200 Hz below still maps to it, 201 Hz above goes to
    // 48000. The low rate 16000 goes to 48000 too.
    EXPECT_EQ(M4aWriter::output_rate_for(44150), 44100U);
    EXPECT_EQ(M4aWriter::output_rate_for(43900), 44100U);
    EXPECT_EQ(M4aWriter::output_rate_for(44301), 48000U);
    EXPECT_EQ(M4aWriter::output_rate_for(16000), 48000U);

    // A 16 kHz stereo input is written at 48 kHz; chunks at 24 kHz are resampled on the way.
    auto writer = M4aWriter::create(path("speech.m4a"), float_spec(2, 16000));
    ASSERT_TRUE(writer.has_value()) << writer.error().to_string();
    EXPECT_EQ((*writer)->spec().sample_rate, 48000U);
    ASSERT_TRUE((*writer)->write(sine(2, 16000, 1.0)).has_value());
    // Each chunk is resampled from its own rate, so two chunks of one second give 96000 frames at
    // 48 kHz. Taken as 16 kHz, this one would last 1.5 s and the total of 2.5 s would fail below.
    ASSERT_TRUE((*writer)->write(sine(2, 24000, 1.0)).has_value());
    ASSERT_TRUE((*writer)->finalize().has_value());
    auto decoded = AudioFileDecoder(path("speech.m4a")).decode_file();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->spec().channels, 2U);
    EXPECT_EQ(decoded->spec().sample_rate, 48000U);
    EXPECT_NEAR(seconds_of(*decoded), 2.0, 0.1);
    // Looks at the second channel, so a stereo file with a silent right side would fail.
    EXPECT_NEAR(rms(decoded->samples()[1]), 0.5 / std::sqrt(2.0), 0.03);
}

TEST_F(DecodeRoundTrip, M4aOpenFailureIsNsError) {
    // The writer does not create missing folders, so opening the output fails in create, before
    // any audio is written.
    auto writer = M4aWriter::create(path("missing-folder/out.m4a"), float_spec(1, 44100));
    ASSERT_FALSE(writer.has_value());
    EXPECT_TRUE(root_is(writer.error(), EngineError::Kind::NSError));
}

TEST_F(DecodeRoundTrip, FixtureSpeechDecodes) {
    AudioFileDecoder decoder(fs::path(RAZUVOD_FIXTURES_DIR) / "speech.wav");
    auto decoded = decoder.decode_file();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->spec().channels, 1U);
    EXPECT_EQ(decoded->spec().sample_rate, 16000U);
    // The spec keeps the 16 bits of the file, although the decoded samples are floats.
    EXPECT_EQ(decoded->spec().bits_per_sample, 16U);
    EXPECT_GT(rms(decoded->samples()[0]), 0.001);
}

TEST_F(DecodeRoundTrip, BadFilesFailWithTheirKind) {
    fs::path wav = write_wav("good.wav", sine(1, 16000, 1.0));
    fs::path mp3 = convert(wav, "good.mp3", "-c:a libmp3lame");
    std::string mp3_bytes;
    {
        std::ifstream in(mp3, std::ios::binary);
        mp3_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    write_bytes("empty.wav", "");
    write_bytes("empty.ogg", "");
    // Keeps the real start of an MP3 but too little of it to decode, so the failure comes from the
    // decoder and not from the extension.
    write_bytes("truncated.mp3", mp3_bytes.substr(0, 200));
    write_bytes("text.wav", "This is a meeting note, not audio.\n");
    write_bytes("text.ogg", "This is a meeting note, not audio.\n");
    // The content does not matter for these files: the extension alone decides, and the message
    // repeats it in the case it was written.
    write_bytes("sound.flac", "fLaC");
    write_bytes("SOUND.FLAC", "fLaC");
    write_bytes("noextension", "RIFF");
    // The byte E4 followed by v is not valid UTF-8, so this extension cannot be shown as text and
    // is reported as unknown, like a missing one.
    write_bytes("latin1.w\xe4v", "RIFF");

    // Foreign errors have no EngineError kind to compare, so for them the text is the only check.
    struct BadCase {
        std::string file;
        std::optional<EngineError::Kind> kind;  // none: a foreign (I/O or codec) error
        std::string text;                       // a part of the displayed stack
    };
    // missing.wav is deliberately not written above, so opening it gives the system's own error.
    const std::vector<BadCase> cases = {
        {"empty.wav", EngineError::Kind::AudioDecoding, "Failed to probe WAV file"},
        {"empty.ogg", std::nullopt, "ov_open_callbacks"},
        {"truncated.mp3", EngineError::Kind::AudioDecoding, "Audio decoding error"},
        {"text.wav", EngineError::Kind::AudioDecoding, "Failed to probe WAV file"},
        {"text.ogg", std::nullopt, "not Vorbis data"},
        {"sound.flac", EngineError::Kind::UnsupportedFileFormat, "Unsupported file format: flac"},
        {"SOUND.FLAC", EngineError::Kind::UnsupportedFileFormat, "Unsupported file format: FLAC"},
        {"noextension", EngineError::Kind::UnsupportedFileFormat,
         "Unsupported file format: unknown"},
        {"latin1.w\xe4v", EngineError::Kind::UnsupportedFileFormat,
         "Unsupported file format: unknown"},
        {"missing.wav", std::nullopt, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        AudioFileDecoder decoder(path(c.file));
        auto decoded = decoder.decode_file();
        // The frame count is evaluated only if the assertion fails, which is when decoded does
        // hold a value.
        ASSERT_FALSE(decoded.has_value()) << decoded->frame_count() << " frames";
        std::string shown = decoded.error().to_string();
        EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
        if (c.kind) {
            EXPECT_TRUE(root_is(decoded.error(), *c.kind)) << shown;
        }
        // An unsupported extension must be refused the same way by both calls, down to the
        // displayed text.
        if (c.kind == EngineError::Kind::UnsupportedFileFormat) {
            auto spec = decoder.get_metadata();
            ASSERT_FALSE(spec.has_value());
            EXPECT_EQ(spec.error().to_string(), shown);
        }
    }
}

// A writer whose finalize always fails.
class FailingWriter final : public AudioRecordWriter {
  public:
    // Accepts all audio, so the failure shows up only in finalize.
    Result<void> write(const AudioSampleUnsized&) override { return {}; }
    Result<void> finalize() override { return fail(EngineError::ns_error("disk full")); }
};

TEST_F(DecodeRoundTrip, AFailingWriterDoesNotStopTheOthersFromFinalizing) {
    AudioSampleUnsized audio = sine(1, 16000, 0.5);
    auto first = WavFileWriter::create(path("first.wav"), audio.spec());
    auto ogg = OggVorbisWriter::create(path("second.ogg"), audio.spec());
    auto m4a = M4aWriter::create(path("third.m4a"), audio.spec());
    // All three are checked together before any of them is dereferenced.
    ASSERT_TRUE(first.has_value() && ogg.has_value() && m4a.has_value());
    FailingWriter failing;
    ASSERT_TRUE(first->write(audio) && (*ogg)->write(audio) && (*m4a)->write(audio));

    // The pointers are borrowed, so the writers must outlive the call. The failing one stands
    // second, so two writers come after it and would stay unfinished if the loop stopped at the
    // first error.
    std::vector<AudioRecordWriter*> writers = {&*first, &failing, ogg->get(), m4a->get()};
    auto failures = finalize_all(writers);
    ASSERT_EQ(failures.size(), 1U);
    EXPECT_TRUE(root_is(failures[0], EngineError::Kind::NSError));
    for (const char* name : {"first.wav", "second.ogg", "third.m4a"}) {
        // The writers are still alive here, so a file that decodes was completed by finalize_all
        // and not by a destructor.
        auto decoded = AudioFileDecoder(path(name)).decode_file();
        ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().to_string();
        EXPECT_NEAR(seconds_of(*decoded), 0.5, 0.05) << name;
    }
}

TEST_F(DecodeRoundTrip, WriterSpecErrors) {
    auto ogg = OggVorbisWriter::create(path("none.ogg"), float_spec(256, 16000));  // low 8 bits: 0
    ASSERT_FALSE(ogg.has_value());
    EXPECT_TRUE(root_is(ogg.error(), EngineError::Kind::InvalidChannels));
    // The file is created before the channel count is checked, so a refused spec leaves an empty
    // file behind.
    EXPECT_TRUE(fs::exists(path("none.ogg")));
    EXPECT_EQ(fs::file_size(path("none.ogg")), 0U);

    // The channel count is valid here, so the zero rate alone causes the error.
    auto rate = OggVorbisWriter::create(path("rate.ogg"), float_spec(1, 0));
    ASSERT_FALSE(rate.has_value());
    EXPECT_TRUE(root_is(rate.error(), EngineError::Kind::InvalidSampleRate));

    // A bare file name has an empty parent path, which create refuses. This is why the name is not
    // built with path().
    auto no_parent = WavFileWriter::create("file.wav", float_spec(1, 16000));
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_TRUE(root_is(no_parent.error(), EngineError::Kind::NoParent));
}

}  // namespace
}  // namespace razuvod::engine
