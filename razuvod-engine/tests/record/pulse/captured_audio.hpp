#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "audio/sample_unsized.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine::testing {

// Audio received from a capture device, mixed to mono.
struct CapturedAudio {
    std::vector<float> mono;
    AudioSpec spec;
    std::string failure;  // why collecting stopped early, empty when it did not
};

// Receives chunks until `reference` (mono, at `reference_rate`) could be found whole in them:
// after the first sound, at least the reference's length has arrived. Gives up after
// `max_seconds` of audio or when no chunk comes for 10 s.
CapturedAudio collect_until_heard(rt::Receiver<AudioSampleUnsized>& audio,
                                  const std::vector<float>& reference, std::uint32_t reference_rate,
                                  double max_seconds);

// The normalised correlation of `reference` with the stretch of `captured` it lines up with
// best (1 for the same signal at any gain), both at the same rate; 0 when it is not there whole.
double match_score(const std::vector<float>& captured, const std::vector<float>& reference);

// Mono at `rate`, resampled when the capture's rate differs.
std::vector<float> at_rate(const CapturedAudio& captured, std::uint32_t rate);

}  // namespace razuvod::engine::testing
