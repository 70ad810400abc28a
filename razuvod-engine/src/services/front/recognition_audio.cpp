/*
 * Brings audio into the recogniser's format and durations into float seconds.
 */
#include "services/front/recognition_audio.hpp"

namespace razuvod::engine {

void to_recognition_format(AudioSampleUnsized& audio) {
    audio.mono();
    if (audio.spec().sample_rate != RECOGNITION_SAMPLE_RATE) {
        audio.resample(RECOGNITION_SAMPLE_RATE);
    }
}

float as_secs_f32(std::chrono::nanoseconds duration) {
    // Whole seconds and remainder are converted apart: 1 500 000 000 ns gives 1 + 0.5.
    constexpr std::int64_t NANOS_PER_SEC = 1'000'000'000;
    return static_cast<float>(duration.count() / NANOS_PER_SEC) +
           static_cast<float>(duration.count() % NANOS_PER_SEC) / static_cast<float>(NANOS_PER_SEC);
}

}  // namespace razuvod::engine
