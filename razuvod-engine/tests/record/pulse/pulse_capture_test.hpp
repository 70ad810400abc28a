#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "error_stack/format.hpp"
#include "pulse_test_server.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::testing {

// Capture tests need a PulseAudio server; scripts/test.sh starts one and sets PULSE_SERVER.
// Without PULSE_SERVER and without a server of the user's they skip; a PULSE_SERVER that does
// not answer fails them.
class PulseCaptureTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t SPEECH_RATE = 16000;

    void SetUp() override {
        RZ_REACH_PULSE_TEST_SERVER(server_);
        auto speech = AudioFileDecoder(RAZUVOD_FIXTURES_DIR "/speech.wav").decode_file();
        ASSERT_TRUE(speech.has_value()) << speech.error().to_string();
        ASSERT_EQ(speech->spec().sample_rate, SPEECH_RATE);
        speech_ = speech->samples().front();
    }

    std::unique_ptr<PulseTestServer> server_;
    std::vector<float> speech_;  // "he was not an ill disposed young man", mono
};

}  // namespace razuvod::engine::testing
