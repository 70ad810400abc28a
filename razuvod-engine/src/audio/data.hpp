#pragma once

#include <chrono>

#include "audio/queue.hpp"
#include "audio/sample_unsized.hpp"
#include "audio/time_converter.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// A captured chunk stamped with its end (not its start) on the input's two time lines: the
// audio line (all received audio laid end to end) and the global line (the session clock).
// The start on either line is the end minus the chunk's duration.
struct AudioWithGlobalTime {
    AudioSampleUnsized sample;
    std::chrono::nanoseconds end{};
    std::chrono::nanoseconds global_end{};
};

// Queued stamped audio with one mapping per time line from local time (0 = the first queued
// frame). The item of the later chain stages, the segmenter and the recording writers; owned
// by one stage at a time and moved between them.
struct AudioWithGlobalTimeConverter {
    using Duration = std::chrono::nanoseconds;

    // Parts of a value taken apart by decompose().
    struct Parts {
        AudioSampleUnsized sample;
        AudioTimeConverter converter;
        AudioTimeConverter global_converter;
    };

    explicit AudioWithGlobalTimeConverter(AudioSpec spec) : queue(spec) {}

    // Appends a stamped chunk. Where its stamped start lies more than 100 ms from where the
    // queue predicts it, an anchor records the jump (anchors stay even if the append fails).
    Result<void> push(AudioWithGlobalTime item);

    // Appends the other's audio (clone_audio_sample, so possibly one frame short) with its
    // anchors shifted to follow this value's audio.
    Result<void> push_with_converter(AudioWithGlobalTimeConverter other);

    // Removes the first t of audio with the anchors that belong to it. When nothing is left
    // queued, both mappings are emptied so the next push starts afresh.
    Result<AudioWithGlobalTimeConverter> pop(Duration t);

    // A copy of [start, end) of the audio with its mappings re-based to start at 0.
    Result<AudioWithGlobalTimeConverter> copy_range(Duration start, Duration end) const;

    // A copy of every queued frame (exact: no time conversion).
    Result<AudioSampleUnsized> clone_sample() const;

    // All audio as one chunk plus both mappings.
    Result<Parts> decompose() &&;

    AudioQueue queue;
    AudioTimeConverter converter;
    AudioTimeConverter global_converter;
};

}  // namespace razuvod::engine
