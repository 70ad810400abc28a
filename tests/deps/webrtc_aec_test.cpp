// The webrtc echo canceller processes 10 ms frames and removes a delayed echo.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

// Feeds the echo canceller a simulated loudspeaker signal and a microphone signal that holds
// nothing but its delayed, quieter copy. Each round makes one frame of noise, passes it through a
// delay line, and gives the canceller the far end first and the near end second. Energy before and
// after is summed over the final part of the run only, and their ratio in decibels is the measure
// of success.
constexpr int kAecRate = 16000;
constexpr size_t kFrame = kAecRate / 100;  // 10 ms

TEST(WebRtcEchoCanceller, ProcessesFramesAndReducesEcho) {
    webrtc::Config config;
    // The config takes ownership of the options passed to it.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    // The canceller estimates the delay itself, so the test can report a stream delay of 0 below
    // although the echo comes 30 ms late.
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    ASSERT_NE(apm, nullptr);
    ASSERT_EQ(apm->echo_cancellation()->Enable(true), webrtc::AudioProcessing::kNoError);
    const webrtc::StreamConfig stream(kAecRate, 1, false);

    // Far end: white noise; near end: the far end 30 ms later at half level.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // 16000 * 30 / 1000 = 480 samples, exactly three frames.
    const size_t delay = kAecRate * 30 / 1000;
    // Starts with 480 zeros, and each step adds one sample and removes one. The front is therefore
    // always the sample from 480 steps earlier, and silence during the first three frames.
    std::deque<float> echo_line(delay, 0.0f);
    double in_energy = 0, out_energy = 0;
    const int frames = 800;  // 8 s: the filter converges in the first seconds
    for (int f = 0; f < frames; ++f) {
        std::vector<float> far(kFrame), near(kFrame), out(kFrame);
        for (size_t i = 0; i < kFrame; ++i) {
            far[i] = noise(rng);
            echo_line.push_back(far[i]);
            near[i] = 0.5f * echo_line.front();
            echo_line.pop_front();
        }
        const float* far_channels[] = {far.data()};
        float* far_out[] = {far.data()};
        // The far end goes in first so that the canceller knows the reference when the matching
        // near-end frame arrives.
        ASSERT_EQ(apm->ProcessReverseStream(far_channels, stream, stream, far_out),
                  webrtc::AudioProcessing::kNoError);
        // With echo cancellation on, the delay has to be set anew before each ProcessStream call.
        ASSERT_EQ(apm->set_stream_delay_ms(0), webrtc::AudioProcessing::kNoError);
        const float* near_channels[] = {near.data()};
        float* out_channels[] = {out.data()};
        ASSERT_EQ(apm->ProcessStream(near_channels, stream, stream, out_channels),
                  webrtc::AudioProcessing::kNoError);
        // Counts frames 600 to 799, leaving the first six seconds for the filter to adapt.
        if (f >= frames - 200) {  // the last two seconds
            for (size_t i = 0; i < kFrame; ++i) {
                in_energy += double(near[i]) * near[i];
                out_energy += double(out[i]) * out[i];
            }
        }
    }
    // The lower bound avoids a division by zero if the output is pure silence. Passing 10 dB means
    // that less than a tenth of the echo energy remains.
    const double reduction_db = 10 * std::log10(in_energy / std::max(out_energy, 1e-12));
    EXPECT_GT(reduction_db, 10.0);
}

}  // namespace
