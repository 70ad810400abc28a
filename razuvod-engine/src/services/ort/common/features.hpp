#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace razuvod::engine {

// Values per feature frame of both front ends.
inline constexpr std::size_t MEL_BINS = 80;
// The rate every ONNX recogniser expects.
inline constexpr std::uint32_t EXPECTED_SAMPLE_RATE = 16000;

// The message of audio at another rate: logged at error level by the feature functions, and
// the text of the error the recognisers refuse such audio with.
std::string sample_rate_message(std::uint32_t sample_rate);

// 80 log-mel values per frame, frame after frame, from the speaker features' filter bank
// (400-sample frames every 160 samples, no padding). Another rate than 16 kHz is logged at
// error level and used as given. Never fails.
std::vector<float> compute_fbank(std::span<const float> samples, std::uint32_t sample_rate);

// 80 log-mel values per frame, frame after frame, Kaldi style: frames centred every 160
// samples with mirrored edges, mean removal, the povey window, a 512-point power spectrum,
// triangular mel filters scaled by 2/width, ln floored at 1e-10. Another rate than 16 kHz is
// logged at error level and the mel scale uses it. Never fails.
std::vector<float> compute_fbank_kaldi(std::span<const float> samples, std::uint32_t sample_rate);

}  // namespace razuvod::engine
