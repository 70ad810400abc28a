/*
 * Keeps queued audio and its two time mappings in step. Local time is the position in the queue,
 * so the queue's duration before an append is where the new audio begins on both mappings.
 * Removing or copying a span takes the audio first and then cuts the same span from each mapping,
 * so a failed cut of the audio leaves the mappings as they were.
 */
#include "audio/data.hpp"

#include "audio/frame_time.hpp"

namespace razuvod::engine {
namespace {

using Duration = std::chrono::nanoseconds;

// A jump of the stamps up to this far from the prediction is rounding and jitter, not a gap.
constexpr Duration ANCHOR_THRESHOLD = std::chrono::milliseconds(100);

// Stops at zero: a 50 ms chunk stamped as ending at 30 ms is taken to start at 0, not at -20 ms.
Duration saturating_sub(Duration a, Duration b) {
    return a > b ? a - b : Duration::zero();
}

// Anchors `start` at local time `at` when the converter's prediction is off by more than the
// threshold.
void anchor_if_jumped(AudioTimeConverter& converter, Duration at, Duration start) {
    // With a predicted start of 2.00 s, a stamp of 2.08 s adds nothing and one of 2.30 s adds an
    // anchor. Backward jumps count the same way, and a difference of exactly 100 ms is still
    // tolerated.
    const Duration predicted = converter.convert_start(at);
    const Duration difference = predicted > start ? predicted - start : start - predicted;
    if (difference > ANCHOR_THRESHOLD) {
        converter.insert(at, start);
    }
}

}  // namespace

Result<void> AudioWithGlobalTimeConverter::push(AudioWithGlobalTime item) {
    // Must be read before the sample is queued, as the append moves the queue's end past the
    // chunk's first frame.
    const Duration at = RZ_TRY(queue.duration());
    const Duration length = RZ_TRY(item.sample.duration());
    anchor_if_jumped(converter, at, saturating_sub(item.end, length));
    anchor_if_jumped(global_converter, at, saturating_sub(item.global_end, length));
    RZ_TRY(queue.push_sample(std::move(item.sample)));
    return {};
}

Result<void> AudioWithGlobalTimeConverter::push_with_converter(AudioWithGlobalTimeConverter other) {
    // The end of the present audio, measured before the append. If 3 s are queued, the other's
    // local time 0 lands at 3 s.
    const Duration offset = RZ_TRY(queue.duration());
    RZ_TRY(queue.push_sample(RZ_TRY(other.queue.clone_audio_sample())));
    converter.import(other.converter, offset);
    global_converter.import(other.global_converter, offset);
    return {};
}

Result<AudioWithGlobalTimeConverter> AudioWithGlobalTimeConverter::pop(Duration t) {
    AudioSampleUnsized chunk =
        RZ_TRY(queue.pop_sample(duration_to_frames(t, queue.spec().sample_rate)));
    // Starts from the chunk's own spec, so the result is complete without this value.
    AudioWithGlobalTimeConverter popped(chunk.spec());
    RZ_TRY(popped.queue.push_sample(std::move(chunk)));
    popped.global_converter = global_converter.pop(t);
    popped.converter = converter.pop(t);
    if (queue.empty()) {
        converter.clear();
        global_converter.clear();
    }
    return popped;
}

Result<AudioWithGlobalTimeConverter> AudioWithGlobalTimeConverter::copy_range(Duration start,
                                                                              Duration end) const {
    const std::uint32_t rate = queue.spec().sample_rate;
    AudioSampleUnsized chunk =
        RZ_TRY(queue.copy_range(duration_to_frames(start, rate), duration_to_frames(end, rate)));
    AudioWithGlobalTimeConverter copy(chunk.spec());
    RZ_TRY(copy.queue.push_sample(std::move(chunk)));
    copy.global_converter = global_converter.copy_range(start, end);
    copy.converter = converter.copy_range(start, end);
    return copy;
}

Result<AudioSampleUnsized> AudioWithGlobalTimeConverter::clone_sample() const {
    return add_caller(queue.copy_range(0, queue.frames()));
}

Result<AudioWithGlobalTimeConverter::Parts> AudioWithGlobalTimeConverter::decompose() && {
    return Parts{std::move(queue).into_audio_sample(), std::move(converter),
                 std::move(global_converter)};
}

}  // namespace razuvod::engine
