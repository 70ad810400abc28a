#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_form.hpp"

namespace razuvod::engine {

// A live snapshot of one audio pipeline for the recording screen, kept in the pipeline's watch
// value. Each writer (inner command loop, backlog monitors, capture start, pause, restart, stop,
// the preprocessing switch) changes only its own fields.
struct AudioPipelineStatus {
    std::string name{};
    // The index of the pipeline's device in the session's device list.
    std::uint64_t device_id = 0;
    // The backlog of each internal queue that reports one, in chain order.
    std::vector<std::chrono::nanoseconds> audio_queue_len{};
    // Meter position 0..1: the level in dB mapped linearly from -60..0.
    float now_volume = 0.0f;
    // Level in dB relative to the maximum of the last 60 s, -60..0.
    float now_volume_db = -60.0f;
    // The noise gate's floor estimate in dBFS; none while the gate is off.
    std::optional<float> noise_floor_db{};
    // The floor on the scale of `now_volume`; none while the gate is off.
    std::optional<float> noise_floor_pos{};
    bool is_capturing = false;
    // The audio captured so far (`CapturedAudio`): a live input's recording time, pauses and
    // stretches without audio counting nothing.
    std::chrono::nanoseconds captured_length{};
    // The pipeline has been stopped for good and is finishing: it only transcribes and stores
    // the audio it still holds, and is never resumed.
    bool is_finishing = false;

    bool operator==(const AudioPipelineStatus&) const = default;

    // The status of a pipeline just built: one zero backlog entry, silence, no noise floor,
    // not capturing.
    static AudioPipelineStatus initial(std::string name, std::uint64_t device_id);

    // The entry "razuvod_engine::transcribe::pipeline::AudioPipelineStatus", keys in camel case.
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"name","deviceId","audioQueueLen":[{"secs","nanos"}…],"nowVolume","nowVolumeDb",
//  "noiseFloorDb","noiseFloorPos","isCapturing","capturedLength":{"secs","nanos"},
//  "isFinishing"}; an absent floor as null.
void write_json(json::Writer& writer, const AudioPipelineStatus& status);

}  // namespace razuvod::engine
