#pragma once

// The clip and the segmentation model the audio-pipeline tests and benchmark share.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "pyannote/model.hpp"
#include "pyannote/speaker_diarization.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::testing {

// `seconds` of 16 kHz mono audio with a 2-s tone burst every 5 s. The tone repeats exactly every
// 270 samples, the segmentation model's frame step, so the generated model gives every frame of
// a burst the same label: each burst is one run of one speaker. The random-weight recogniser's
// text for such a run survives the front's filters.
inline std::vector<float> burst_samples(int seconds) {
    constexpr double TONE_HZ = 4 * 16000.0 / 270;
    std::vector<float> samples(static_cast<std::size_t>(seconds) * 16000, 0.0F);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        if (std::fmod(t, 5.0) < 2.0) {
            samples[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * TONE_HZ * t));
        }
    }
    return samples;
}

// The generated segmentation model; nothing when the fixture does not load.
inline std::optional<pyannote::SharedSegmentationModel> generated_segmentation_model() {
    std::ifstream in(RAZUVOD_FIXTURES_DIR "/segmentation.onnx", std::ios::binary);
    std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::byte> bytes(chars.size());
    std::ranges::transform(chars, bytes.begin(), [](char c) { return std::byte(c); });
    auto model = pyannote::Model::new_from_memory(std::move(bytes),
                                                  pyannote::Specifications::new_pyannote_audio());
    if (!model) {
        return std::nullopt;
    }
    return pyannote::share_segmentation_model(
        std::make_unique<pyannote::SpeakerDiarizationWithNoOverlapped>(std::move(*model),
                                                                       std::nullopt));
}

}  // namespace razuvod::engine::testing
