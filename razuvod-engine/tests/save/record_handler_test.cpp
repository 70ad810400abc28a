// Each audio output records what its channel carries: start_record opens the file and starts
// the task, closing the channel ends the task, finalize completes the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/data.hpp"
#include "audio/decoder/audio_file_decoder.hpp"
#include "error/engine_error.hpp"
#include "save/audio/audio_record_handler_type.hpp"
#include "save/audio/finalize_all.hpp"
#include "tone.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using test_audio::float_spec;
using test_audio::rms;
using test_audio::seconds_of;
using test_audio::sine;

// One block as the saving stage sends it.
AudioWithGlobalTimeConverter item_of(AudioSampleUnsized audio) {
    // The converter takes its spec from the block, so it is built before the block is moved into
    // its queue.
    AudioWithGlobalTimeConverter item(audio.spec());
    EXPECT_TRUE(item.queue.push_sample(std::move(audio)).has_value());
    return item;
}

// Starts `handler` on a channel of 100, sends `blocks` and closes the channel.
AudioRecordTask record(AudioRecordHandlerType& handler,
                       const std::vector<AudioSampleUnsized>& blocks) {
    // The sender is a local of this function, so its destruction on return is what closes the
    // channel and lets the task end. A caller that must keep the channel open cannot use this
    // helper and starts the task itself.
    auto [sender, receiver] = rt::Channel<AudioWithGlobalTimeConverter>(100);
    auto task = handler.start_record(std::move(receiver));
    EXPECT_TRUE(task.has_value()) << task.error().to_string();
    for (const auto& block : blocks)
        EXPECT_TRUE(sender.send(item_of(block)).has_value());
    // The task is handed back still unjoined and may not have written every block yet: join it
    // before reading the file.
    return std::move(*task);
}

// Two results are nested here. The outer one says whether the task could be joined and is checked
// on the spot; the inner one is what the recording itself returned, left to the caller because
// some tests expect it to fail.
Result<void> join(AudioRecordTask& task) {
    auto joined = task.join();
    EXPECT_TRUE(joined.has_value()) << joined.error().text();
    return std::move(*joined);
}

class RecordHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder.
        // Tests within one process share the name, which works because TearDown empties it between
        // them.
        dir_ = fs::temp_directory_path() / ("rz_record_handler_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creating a handler is expected to succeed even for a path or spec that cannot be recorded:
    // such errors show up only in start_record or in the task.
    AudioRecordHandlerType handler(const fs::path& path, AudioSpec spec, AudioEncoder encoder) {
        auto created = AudioRecordHandlerType::create(path, spec, encoder);
        EXPECT_TRUE(created.has_value());
        return std::move(*created);
    }

    fs::path dir_;
};

TEST_F(RecordHandlerTest, EncodersHaveTheirTextsInOrder) {
    std::vector<std::string_view> texts;
    for (AudioEncoder encoder : audio_encoder_availables())
        texts.push_back(audio_encoder_text(encoder));
    // Comparing whole vectors checks the order and the number of encoders along with their texts.
    EXPECT_EQ(texts, (std::vector<std::string_view>{"wav", "ogg", "m4a"}));
}

TEST_F(RecordHandlerTest, EveryEncoderRecordsItsChannelIntoADecodableFile) {
    struct Case {
        AudioEncoder encoder;
        fs::path path;  // WAV creates its missing parent folders
        // Index of the alternative that the handler's variant must hold for this encoder.
        std::size_t variant;
        // The rate expected in the decoded file. WAV and Ogg keep the input's 16000 Hz, while the
        // M4A recording comes out at 48000 Hz.
        std::uint32_t written_rate;
    };
    const std::vector<Case> cases = {
        {AudioEncoder::Wav, dir_ / "new" / "folder" / "mic.wav", 0, 16000},
        {AudioEncoder::Ogg, dir_ / "mic.ogg", 1, 16000},
        {AudioEncoder::M4a, dir_ / "mic.m4a", 2, 48000},
    };
    // Together 0.5 + 0.5 + 0.25 = 1.25 s. The shorter last block checks that a partial block is
    // kept too.
    const std::vector<AudioSampleUnsized> blocks = {sine(2, 16000, 0.5), sine(2, 16000, 0.5),
                                                    sine(2, 16000, 0.25)};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(audio_encoder_text(c.encoder)));
        AudioRecordHandlerType output = handler(c.path, float_spec(2, 16000), c.encoder);
        EXPECT_EQ(output.handler().index(), c.variant);
        EXPECT_FALSE(fs::exists(c.path));  // nothing is opened before start_record

        // The order matters: record closes the channel, join waits for the task to end, and only
        // then is the output finalized. An M4A output refuses to finalize while its task still
        // holds the file.
        AudioRecordTask task = record(output, blocks);
        auto recorded = join(task);
        ASSERT_TRUE(recorded.has_value()) << recorded.error().to_string();
        ASSERT_TRUE(output.finalize().has_value());

        auto decoded = AudioFileDecoder(c.path).decode_file();
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(decoded->spec().channels, 2U);
        EXPECT_EQ(decoded->spec().sample_rate, c.written_rate);
        EXPECT_NEAR(seconds_of(*decoded), 1.25, 0.1);
        // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.354. Measuring the second
        // channel shows that it carries the signal as well as the first.
        EXPECT_NEAR(rms(decoded->samples()[1]), 0.5 / std::sqrt(2.0), 0.03);
        if (c.encoder == AudioEncoder::Wav) {
            // 1.25 s at 16000 Hz is 20000 frames. The other formats are lossy and are only held to
            // the 0.1 s tolerance above.
            EXPECT_EQ(decoded->frame_count(), 20000U);  // exact: blocks end to end
        }
    }
}

TEST_F(RecordHandlerTest, FinalizingANeverStartedOutputSucceedsAndLeavesNoFile) {
    for (AudioEncoder encoder : audio_encoder_availables()) {
        fs::path path = dir_ / ("never." + std::string(audio_encoder_text(encoder)));
        SCOPED_TRACE(path.filename().string());
        AudioRecordHandlerType output = handler(path, float_spec(1, 16000), encoder);
        EXPECT_TRUE(output.finalize().has_value());
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(RecordHandlerTest, StartFailuresOfWavAndM4aAreReturned) {
    // A bare file name has an empty parent path, which the WAV output refuses, whereas it creates
    // a named parent folder that is missing.
    AudioRecordHandlerType wav = handler("mic.wav", float_spec(1, 16000), AudioEncoder::Wav);
    auto [wav_sender, wav_receiver] = rt::Channel<AudioWithGlobalTimeConverter>(100);
    auto no_parent = wav.start_record(std::move(wav_receiver));
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_TRUE(root_is(no_parent.error(), EngineError::Kind::NoParent));
    EXPECT_NE(no_parent.error().to_string().find("Parent folder does not exist: mic.wav"),
              std::string::npos)
        << no_parent.error().to_string();

    // The M4A writer creates no folders: the file cannot be opened.
    AudioRecordHandlerType m4a =
        handler(dir_ / "missing" / "mic.m4a", float_spec(1, 16000), AudioEncoder::M4a);
    auto [m4a_sender, m4a_receiver] = rt::Channel<AudioWithGlobalTimeConverter>(100);
    auto not_opened = m4a.start_record(std::move(m4a_receiver));
    ASSERT_FALSE(not_opened.has_value());
    EXPECT_TRUE(root_is(not_opened.error(), EngineError::Kind::NSError));
    // A failed start leaves nothing to complete, so finalize succeeds as it does for an output
    // never started.
    EXPECT_TRUE(m4a.finalize().has_value());
}

TEST_F(RecordHandlerTest, OggTaskFailsOnSpecsItCannotEncode) {
    struct Case {
        AudioSpec spec;
        EngineError::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {float_spec(0, 16000), EngineError::Kind::InvalidChannels, "Invalid channels: 0"},
        {float_spec(1, 0), EngineError::Kind::InvalidSampleRate, "Invalid sample rate: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path path = dir_ / "bad.ogg";
        AudioRecordHandlerType output = handler(path, c.spec, AudioEncoder::Ogg);
        // The sender stays alive and unused until the end of the loop body, so the task has to end
        // through its own check. If it waited for a block first, the join below would never
        // return.
        auto [sender, receiver] = rt::Channel<AudioWithGlobalTimeConverter>(100);
        auto task = output.start_record(std::move(receiver));
        ASSERT_TRUE(task.has_value());  // the checks run in the task
        auto recorded = join(*task);
        ASSERT_FALSE(recorded.has_value());
        EXPECT_TRUE(root_is(recorded.error(), c.kind));
        EXPECT_NE(recorded.error().to_string().find(c.text), std::string::npos)
            << recorded.error().to_string();
        EXPECT_TRUE(fs::exists(path));  // created before the checks, and left empty
        EXPECT_EQ(fs::file_size(path), 0U);
        // The failure is reported once, by the task; finalize does not repeat it.
        EXPECT_TRUE(output.finalize().has_value());
    }
}

TEST_F(RecordHandlerTest, AFailedOggTaskStillEndsItsStream) {
    fs::path path = dir_ / "mixed.ogg";
    AudioRecordHandlerType output = handler(path, float_spec(2, 16000), AudioEncoder::Ogg);
    // A mono block cannot fill a stereo stream: the task fails there.
    AudioRecordTask task = record(output, {sine(2, 16000, 1.0), sine(1, 16000, 1.0)});
    auto recorded = join(task);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_TRUE(root_is(recorded.error(), EngineError::Kind::InvalidChannelCount));

    // The file is decoded without a call to finalize, so the failing task itself must have ended
    // the stream.
    auto decoded = AudioFileDecoder(path).decode_file();
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    // Two seconds were sent, but only the stereo block before the failure counts.
    EXPECT_NEAR(seconds_of(*decoded), 1.0, 0.05);
}

TEST_F(RecordHandlerTest, FinalizeAllCompletesEveryOutputWhileOneIsStillWriting) {
    std::vector<AudioRecordHandlerType> outputs;
    outputs.push_back(handler(dir_ / "a.wav", float_spec(1, 44100), AudioEncoder::Wav));
    outputs.push_back(handler(dir_ / "b.m4a", float_spec(1, 44100), AudioEncoder::M4a));
    outputs.push_back(handler(dir_ / "c.ogg", float_spec(1, 44100), AudioEncoder::Ogg));
    const std::vector<AudioSampleUnsized> blocks = {sine(1, 44100, 0.5)};

    // The WAV and Ogg tasks are joined before finalize_all, which leaves the M4A output as the
    // only one that can still be held.
    AudioRecordTask wav = record(outputs[0], blocks);
    AudioRecordTask ogg = record(outputs[2], blocks);
    ASSERT_TRUE(join(wav).has_value());
    ASSERT_TRUE(join(ogg).has_value());
    // The M4A task still holds its file: its channel stays open until after finalize.
    auto [sender, receiver] = rt::Channel<AudioWithGlobalTimeConverter>(100);
    auto m4a = outputs[1].start_record(std::move(receiver));
    ASSERT_TRUE(m4a.has_value());
    ASSERT_TRUE(sender.send(item_of(blocks[0])).has_value());

    auto failures = finalize_all(outputs);
    // One entry for the held M4A output; the two finished outputs add none.
    ASSERT_EQ(failures.size(), 1U);
    const EngineError* still_shared = root_engine_error(failures[0]);
    ASSERT_NE(still_shared, nullptr);
    EXPECT_EQ(still_shared->kind(), EngineError::Kind::NSException);
    EXPECT_EQ(still_shared->text(), "M4A output is still held by its writer task");

    // The task lets go of the file when its channel closes, which completes it.
    { auto closing = std::move(sender); }
    // Joining before the sender is gone would wait on a task whose channel is still open.
    ASSERT_TRUE(join(*m4a).has_value());
    // b.m4a is checked like the others although its finalize failed: no second call is made, so
    // the task's end alone has to leave it complete.
    for (const char* name : {"a.wav", "b.m4a", "c.ogg"}) {
        auto decoded = AudioFileDecoder(dir_ / name).decode_file();
        ASSERT_TRUE(decoded.has_value()) << name << ": " << decoded.error().to_string();
        EXPECT_NEAR(seconds_of(*decoded), 0.5, 0.05) << name;
    }
}

}  // namespace
}  // namespace razuvod::engine
