// Allocations that fail inside the decoder end the decoding with AudioDecoding, never with a
// crash or an escaping exception.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "allocation_watch.hpp"
#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/decoder/packet_decoder.hpp"
#include "error/engine_error.hpp"
#include "ffmpeg_faults.hpp"
#include "media_folder.hpp"

namespace razuvod::engine::testing {
namespace {

class AllocationFailure : public MediaFolder {};

// Fails each FFmpeg allocation the decoder makes, and its flush, one at a time, until a decoding
// runs with nothing left to fail.
TEST_F(AllocationFailure, EveryCheckedFfmpegCallFailsAsAudioDecoding) {
    // A set, because the same function is failed several times across indexes and files; only its
    // name matters for the final comparison.
    std::set<std::string> failed;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"tone.wav", "pcm_s16le"}, {"tone.mp3", "libmp3lame"}, {"tone.m4a", "aac"}};
    for (const auto& [name, codec] : files) {
        SCOPED_TRACE(name);
        encode_sine(name, 0.2, 2, codec);
        AudioFileDecoder decoder(path(name));
        // Each round arms a fresh fault and decodes the file from the start. If a clean decoding
        // makes 5 watched calls, indexes 0 to 4 each fail one, and index 5 finds only 5 recorded
        // calls, so nothing failed: that round must succeed and ends the loop.
        for (int index = 0;; ++index) {
            FfmpegFault fault(index);
            auto decoded = decoder.decode_file();
            std::vector<std::string> calls = fault.calls();
            if (static_cast<int>(calls.size()) <= index) {
                ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
                EXPECT_GT(decoded->frame_count(), 0U);
                break;
            }
            const std::string& call = calls[static_cast<std::size_t>(index)];
            SCOPED_TRACE(call);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_TRUE(root_is(decoded.error(), EngineError::Kind::AudioDecoding))
                << decoded.error().to_string();
            failed.insert(call);
        }
    }
    const std::set<std::string> checked = {
        "av_malloc",       "avio_alloc_context", "avformat_alloc_context", "avcodec_alloc_context3",
        "av_packet_alloc", "av_frame_alloc",     "avcodec_send_packet"};
    // Equality works both ways: a listed function that no file reached fails the test, so the loop
    // above cannot pass by failing nothing.
    EXPECT_EQ(failed, checked);
}

TEST_F(AllocationFailure, AudioBeyondTheMemoryAtHandFailsAsAudioDecoding) {
    for (const std::string name : {"tone.wav", "tone.ogg"}) {
        SCOPED_TRACE(name);
        encode_sine(name, 2.0, 2, name == "tone.wav" ? "pcm_s16le" : "libvorbis");
        AudioFileDecoder decoder(path(name));
        // Declared outside the budget's scope so that the result outlives it: the checks below
        // build strings, which must not run under the limit.
        std::optional<Result<AudioSampleUnsized>> starved;
        {
            // Two seconds of stereo floats take 768 KB.
            AllocationBudget budget(256 * 1024);
            starved = decoder.decode_file();
        }
        ASSERT_FALSE(starved->has_value());
        EXPECT_TRUE(root_is(starved->error(), EngineError::Kind::AudioDecoding));
        EXPECT_NE(starved->error().to_string().find("Not enough memory"), std::string::npos)
            << starved->error().to_string();
        // The same decoder must work once the limit is lifted, so a failed decoding may leave
        // nothing behind that spoils the next.
        auto decoded = decoder.decode_file();
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    }

    // The streaming reader decodes packet by packet through the same checks.
    auto decoder = PacketDecoder::open(path("tone.wav"), {.probe_failure = "Failed to probe"});
    ASSERT_TRUE(decoder.has_value()) << decoder.error().to_string();
    AudioSampleUnsized::Channels channels(2);
    // Starts as true so that the loop is entered. The loop stops on an error or on false, and the
    // assertion after it accepts only the error, so reaching the end within the budget fails the
    // test.
    Result<bool> next = true;
    {
        // The budget starts after the decoder is open, so only the decoding loop runs under it.
        // The loop hands the same channels to each call without clearing them.
        AllocationBudget budget(256 * 1024);
        while (next.has_value() && *next)
            next = decoder->decode_next(channels);
    }
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(root_is(next.error(), EngineError::Kind::AudioDecoding));
}

}  // namespace
}  // namespace razuvod::engine::testing
