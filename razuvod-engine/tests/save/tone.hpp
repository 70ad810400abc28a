// Test audio for the writers' round trips: sine tones and what a decoded file is measured by.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"

namespace razuvod::engine::test_audio {

inline AudioSpec float_spec(std::uint32_t channels, std::uint32_t rate) {
    return AudioSpec{.channels = channels,
                     .sample_rate = rate,
                     .bits_per_sample = 32,
                     .sample_format = AudioFormat::F32};
}

// A 440 Hz sine at `amplitude` on every channel; its RMS is amplitude / sqrt(2).
inline AudioSampleUnsized sine(std::uint32_t channels, std::uint32_t rate, double seconds,
                               float amplitude = 0.5F) {
    std::vector<float> tone(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = amplitude *
                  static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * double(i) / rate));
    return AudioSampleUnsized::create(AudioSampleUnsized::Channels(channels, tone),
                                      float_spec(channels, rate))
        .value();
}

inline double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

inline double seconds_of(const AudioSampleUnsized& audio) {
    return double(audio.frame_count()) / audio.spec().sample_rate;
}

}  // namespace razuvod::engine::test_audio
