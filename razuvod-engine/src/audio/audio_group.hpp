#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "audio/sample_unsized.hpp"
#include "audio/time_converter.hpp"

namespace razuvod::engine {

// One speech segment as the segmenter cut it; a list of them is one transcription batch.
struct TranscriptAudioGroup {
    // Maps offsets inside `audio` to the pipeline's real-time line ("Real time" in logs).
    std::optional<AudioTimeConverter> real_time_converter{};
    // Maps offsets inside `audio` to the session's time line ("Global time" in logs).
    std::optional<AudioTimeConverter> global_time_converter{};
    // The segment's samples in the capture format (any channel count and rate).
    AudioSampleUnsized audio;
    // When the segmenter made the group.
    std::chrono::steady_clock::time_point created_at{};
    // Groups of one request that share a key share one speaker embedding, computed from their
    // joined audio: the runs of one local speaker within one segmentation window.
    std::uint64_t group_key = 0;
};

}  // namespace razuvod::engine
