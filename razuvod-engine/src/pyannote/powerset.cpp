/*
 * Prepares audio for the segmentation network and turns its output into speech runs. stack_chunks
 * cuts and pads the samples; annotate_powerset has frame_classes pick one class per frame, then
 * scans that list once per speaker. Frames are numbered straight through the chunks, so a run can
 * cross a chunk edge.
 */
#include "pyannote/powerset.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine::pyannote {

namespace {

constexpr std::size_t SPEAKERS = 3;

// The powerset classes in which each speaker is active.
constexpr std::array<std::array<std::size_t, 3>, SPEAKERS> SPEAKER_CLASSES{{
    {1, 4, 5},
    {2, 4, 6},
    {3, 5, 6},
}};

// The class each frame keeps, or none: the first class whose log-probability is the frame's
// maximum over its non-NaN values.
std::vector<std::optional<std::size_t>> frame_classes(const Array3& scores) {
    const auto [chunks, frames, classes] = scores.shape;
    std::vector<std::optional<std::size_t>> chosen;
    chosen.reserve(chunks * frames);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // If the whole frame is NaN this stays at minus infinity, which no NaN equals, so the
            // search below finds no class.
            float maximum = -std::numeric_limits<float>::infinity();
            for (std::size_t c = 0; c < classes; ++c) {
                const float value = scores.at(chunk, frame, c);
                if (!std::isnan(value)) {
                    maximum = std::max(maximum, value);
                }
            }
            // On a tie the lowest class index wins, because the loop stops at the first match.
            std::optional<std::size_t> first;
            for (std::size_t c = 0; c < classes && !first; ++c) {
                if (scores.at(chunk, frame, c) == maximum) {
                    first = c;
                }
            }
            chosen.push_back(first);
        }
    }
    return chosen;
}

}  // namespace

Array3 stack_chunks(std::span<const float> samples) {
    // Division rounded up: 160000 samples give 1 chunk, 160001 give 2 and none give 0.
    const std::size_t chunks = (samples.size() + CHUNK_SAMPLES - 1) / CHUNK_SAMPLES;
    Array3 stacked;
    stacked.shape = {chunks, 1, CHUNK_SAMPLES};
    // Zeroing the full size first leaves the padding in place after the shorter copy.
    stacked.values.assign(chunks * CHUNK_SAMPLES, 0.0F);
    std::copy(samples.begin(), samples.end(), stacked.values.begin());
    return stacked;
}

Annotation annotate_powerset(const Array3& log_probabilities) {
    Annotation annotation = Annotation::create("uri", std::nullopt);
    const std::size_t frames_per_chunk = log_probabilities.shape[1];
    const std::vector<std::optional<std::size_t>> chosen = frame_classes(log_probabilities);
    const std::size_t total = chosen.size();
    // Time comes from the frame count per chunk, not from the model's FrameWindow: with 5 frames
    // per chunk, frame 4 starts at 8 s.
    const auto seconds = [frames_per_chunk](std::size_t frame) {
        return static_cast<float>(frame) / static_cast<float>(frames_per_chunk) * CHUNK_SECONDS;
    };

    for (std::size_t speaker = 0; speaker < SPEAKERS; ++speaker) {
        const std::string label = "speaker_" + std::to_string(speaker + 1);
        const auto& classes = SPEAKER_CLASSES[speaker];
        const auto active = [&](std::size_t frame) {
            return chosen[frame] &&
                   std::find(classes.begin(), classes.end(), *chosen[frame]) != classes.end();
        };
        // For classes 0, 1, 4, 4, 0 at 5 frames per chunk, speaker 1 is active in frames 1 to 3
        // and gets 2 s to 8 s; speaker 2 gets 4 s to 8 s.
        std::size_t run_start = 0;
        for (std::size_t frame = 1; frame < total; ++frame) {
            if (active(frame) == active(frame - 1)) {
                continue;
            }
            if (!active(frame)) {
                annotation.add(seconds(run_start), seconds(frame), "1", label);
            }
            // Moves at both kinds of change, so it may also mark the start of a silence; it is
            // read only when an active run ends.
            run_start = frame;
        }
        // A run still open at the last frame has no later change to close it. The test for zero
        // keeps total - 1 from wrapping.
        if (total > 0 && active(total - 1)) {
            annotation.add(seconds(run_start), seconds(total), "1", label);
        }
    }
    return annotation;
}

}  // namespace razuvod::engine::pyannote
