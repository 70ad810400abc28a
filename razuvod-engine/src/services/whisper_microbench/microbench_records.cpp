/*
 * Fills the benchmark's records: the fixed model sizes, their debug text, and a device result
 * either derived from a measured speed or marked as failed.
 */
#include "services/whisper_microbench/microbench_records.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace razuvod::engine {

WhisperMicrobenchProfile WhisperMicrobenchProfile::small_like() {
    // Values follow the field order d_model, n_ff, n_layers, seq_len; 500 frames of 20 ms stand
    // for 10 s of audio.
    return WhisperMicrobenchProfile{"whisper-small-like", 768, 3072, 12, 500};
}

std::string to_debug_string(const WhisperMicrobenchProfile& profile) {
    return fmt::format(
        "WhisperMicrobenchProfile {{ name: \"{}\", d_model: {}, n_ff: {}, n_layers: {}, seq_len: "
        "{} }}",
        profile.name, profile.d_model, profile.n_ff, profile.n_layers, profile.seq_len);
}

WhisperMicrobenchDeviceResult WhisperMicrobenchDeviceResult::measured(
    WhisperMicrobenchDevice device, WhisperMicrobenchProfile profile, float frames_per_sec,
    std::uint64_t elapsed_ms) {
    // 5000 frames per second are 100 s of audio per second, so the factor is 0.01. Zero,
    // subnormal, infinite and NaN speeds give infinity instead of a meaningless quotient.
    const float audio_equiv = frames_per_sec * 0.02f;
    const float rtf = std::isnormal(audio_equiv) && audio_equiv > 0.0f
                          ? 1.0f / audio_equiv
                          : std::numeric_limits<float>::infinity();
    return WhisperMicrobenchDeviceResult{
        std::move(device), std::move(profile), std::nullopt, elapsed_ms,
        frames_per_sec,    audio_equiv,        rtf};
}

WhisperMicrobenchDeviceResult WhisperMicrobenchDeviceResult::failed(
    WhisperMicrobenchDevice device, WhisperMicrobenchProfile profile, std::string error) {
    // Infinity marks the failure as slowest; a factor of 0 would read as infinitely fast.
    return WhisperMicrobenchDeviceResult{std::move(device),
                                         std::move(profile),
                                         std::move(error),
                                         0,
                                         0.0f,
                                         0.0f,
                                         std::numeric_limits<float>::infinity()};
}

}  // namespace razuvod::engine
