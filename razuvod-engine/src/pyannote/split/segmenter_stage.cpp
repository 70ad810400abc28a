/*
 * Decides where speech is cut into transcript groups. Each window goes through the shared model,
 * the ranges of its tracks are appended to one held buffer, and emit() moves that buffer into the
 * batch that handle() returns. held_label_ names the buffer's speaker within a window, while
 * held_run_open_ remembers between items that speech ran into the window's end. Calls must come
 * one at a time, handle() per item and finish() after the last, because the buffer and the keys
 * have no lock of their own.
 */
#include "pyannote/split/segmenter_stage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "audio/frame_time.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "pyannote/split/log_target.hpp"
#include "pyannote/split/seconds.hpp"

namespace razuvod::engine {

namespace {

constexpr float WINDOW_SECS = 10.0F;
// A segment this close to a window edge touches it.
constexpr float EDGE_TOLERANCE_SECS = 0.01F;
// Held audio longer than this is emitted whatever the threshold says.
constexpr float MAX_HELD_SECS = 80.0F;
constexpr std::uint32_t MODEL_SAMPLE_RATE = 16000;

// The measured duration as a result: "Ok(9.5s)" or "Err(<error>)".
std::string measured_duration(const AudioSampleUnsized& samples) {
    auto duration = samples.duration();
    if (!duration) {
        return "Err(" + duration.error().to_string() + ")";
    }
    return fmt::format("Ok({}s)", seconds_of(*duration));
}

}  // namespace

SegmenterStage::SegmenterStage(pyannote::SharedSegmentationModel model,
                               std::shared_ptr<const std::atomic<float>> threshold, AudioSpec spec,
                               const rt::Clock& clock)
    : model_(std::move(model)),
      threshold_(std::move(threshold)),
      spec_(spec),
      clock_(&clock),
      held_(spec) {}

Result<std::vector<TranscriptAudioGroup>> SegmenterStage::handle(
    std::optional<AudioWithGlobalTimeConverter> item) {
    // Group keys tell groups apart within one returned batch only: both the counter and the label
    // map start afresh with each item. Clearing the batch also discards groups left by a call that
    // returned early with an error.
    group_counter_ = 0;
    run_keys_.clear();
    batch_.clear();

    // A window of zero length is treated like a pause.
    const bool has_audio =
        item && RZ_TRY(item->queue.duration()) > std::chrono::nanoseconds::zero();
    if (has_audio) {
        RZ_TRY(handle_window(*std::move(item)));
    } else {
        // The input paused: speech held open across the last window has ended.
        if (held_run_open_ && !held_.queue.empty()) {
            // Speech that was still open goes out whatever its length, so 0.5 s is emitted here
            // although it is below MIN_SEND_SECS.
            RZ_TRY(emit(counter_key()));
        }
        held_label_.reset();
        held_run_open_ = false;
        RZ_TRY(flush_if_long_enough("Drop (no speaker)"));
    }
    return std::exchange(batch_, {});
}

Result<void> SegmenterStage::handle_window(AudioWithGlobalTimeConverter window) {
    const pyannote::Annotation annotation = RZ_TRY(detect(window));
    const float window_secs = seconds_of(RZ_TRY(window.queue.duration()));
    const std::vector<pyannote::Track> tracks = annotation.itertracks();

    // This test and the next read the first and last track as the earliest and latest, so they
    // rely on the list being in time order.
    const bool starts_with_speech =
        !tracks.empty() && tracks.front().segment.start <= EDGE_TOLERANCE_SECS;
    // Only a full window can end open. In a 10 s window a last track ending at 9.995 s is open and
    // one ending at 9.9 s is closed; in a 4 s window speech up to the end counts as closed.
    const bool ends_open = window_secs >= WINDOW_SECS - EDGE_TOLERANCE_SECS && !tracks.empty() &&
                           tracks.back().segment.end >= WINDOW_SECS - EDGE_TOLERANCE_SECS;

    // The held speech reached the end of the previous window but this one begins with silence, so
    // that run is over. It must be emitted before the loop below, or this window's speech would be
    // joined to it across the gap.
    if (held_run_open_ && !starts_with_speech) {
        if (!held_.queue.empty()) {
            RZ_TRY(emit(counter_key()));
        }
        held_label_.reset();
    }
    if (!tracks.empty()) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            RZ_TRY(handle_segment(window, window_secs, tracks[i], i, tracks.size(), ends_open));
        }
        // Without a label, the next window's first segment joins the held speech whichever speaker
        // it names, since the speaker check in handle_segment needs a label to compare.
        held_label_.reset();
        // Only open speech is carried over. With a threshold of 2 s, 1.5 s of closed speech was
        // not cut in the loop but is emitted here, while 1.0 s is dropped.
        if (!ends_open) {
            RZ_TRY(flush_if_long_enough("Drop tail segment at window boundary"));
        }
    }
    held_run_open_ = ends_open;
    if (tracks.empty()) {
        RZ_TRY(flush_if_long_enough("Drop (no speaker)"));
    }
    return {};
}

Result<void> SegmenterStage::handle_segment(const AudioWithGlobalTimeConverter& window,
                                            float window_secs, const pyannote::Track& track,
                                            std::size_t index, std::size_t count, bool ends_open) {
    // The model pads its last chunk, so a track may run past the real audio: in a 4 s window, 3 to
    // 10 s becomes 3 to 4 s. A track wholly beyond the end becomes an empty range instead of a
    // reversed one.
    const float start = std::min(track.segment.start, window_secs);
    float end = std::max(std::min(track.segment.end, window_secs), start);
    // Snapping to the window's end keeps the last few milliseconds, so open speech continues in
    // the next window without a gap. In a 10 s window it also makes the end fail the `end <
    // WINDOW_SECS` test below, which leaves the segment held.
    if (std::abs(end - window_secs) < EDGE_TOLERANCE_SECS) {
        end = window_secs;
    }
    const std::string& label = track.label;
    RZ_TRACE(PYANNOTE_LOG_TARGET, "{}-{} {}", start, end, label);

    // The previous speaker's audio has to leave before this segment is appended, or one group
    // would mix two speakers.
    if (held_label_ && *held_label_ != label && !held_.queue.empty()) {
        const std::string previous = *std::exchange(held_label_, std::nullopt);
        RZ_TRY(emit(run_key(previous)));
    }

    held_label_ = label;
    AudioWithGlobalTimeConverter speech = RZ_TRY(
        window.copy_range(RZ_TRY(seconds_to_duration(start)), RZ_TRY(seconds_to_duration(end))));
    RZ_TRY(held_.push_with_converter(std::move(speech)));

    // Includes speech carried over from earlier windows, not just this segment.
    const float held = RZ_TRY(held_seconds());
    const bool over = held > threshold_->load();
    // The last segment that ends inside this window: the one before an open last segment.
    const bool cut_point = index + 1 == count || (ends_open && index + 2 == count);
    // Example with a threshold of 2 s and three tracks of one speaker, the last one open: after
    // the second track 2.5 s are held, so they are cut there and the third starts an empty buffer
    // that waits for the next window. Past 80 s the cut comes after whichever segment crosses the
    // limit.
    const bool cut = held > MAX_HELD_SECS || (end < WINDOW_SECS && cut_point && over);
    if (cut && !held_.queue.empty()) {
        // The label was set above for this segment, so the optional holds a value.
        const std::string run_label = *std::exchange(held_label_, std::nullopt);
        RZ_TRY(emit(run_key(run_label)));
    }
    if (!cut && held < MIN_SEND_SECS) {
        RZ_TRACE(PYANNOTE_LOG_TARGET,
                 "Hold segment: buffer {:.3f}s < MIN_SEND_SECS {:.3f}s; waiting for merge", held,
                 MIN_SEND_SECS);
    }
    return {};
}

Result<pyannote::Annotation> SegmenterStage::detect(
    const AudioWithGlobalTimeConverter& window) const {
    // The model gets a converted copy; the window keeps its own format, from which the held speech
    // is copied.
    AudioSampleUnsized samples = RZ_TRY(window.clone_sample());
    samples.mono();
    samples.resample(MODEL_SAMPLE_RATE);
    RZ_TRACE(PYANNOTE_LOG_TARGET, "PyannoteVAD process start: {}", measured_duration(samples));

    std::expected<pyannote::Annotation, pyannote::PyannoteAudioError> annotation;
    {
        // Held for the network run alone; copying and resampling stay outside so that other
        // pipelines sharing the model wait less.
        std::lock_guard lock(model_->lock);
        // After mono() the first channel is the whole signal.
        annotation = model_->model->voice_activity_detection_with_label(samples.samples().front());
    }
    RZ_TRACE(PYANNOTE_LOG_TARGET, "PyannoteVAD process end");
    if (!annotation) {
        return std::unexpected(to_error_stack(std::move(annotation).error()));
    }
    return *std::move(annotation);
}

// Empties the buffer either way, by emitting or dropping it; exactly MIN_SEND_SECS is enough to
// emit. The key comes straight from the counter, so the group is not tied to a speaker's run.
Result<void> SegmenterStage::flush_if_long_enough(const char* drop_message) {
    if (held_.queue.empty()) {
        return {};
    }
    const float held = RZ_TRY(held_seconds());
    if (held >= MIN_SEND_SECS) {
        return add_caller(emit(counter_key()));
    }
    drop_held();
    RZ_TRACE(PYANNOTE_LOG_TARGET, "{}: {:.3f}s < MIN_SEND_SECS {:.3f}s", drop_message, held,
             MIN_SEND_SECS);
    return {};
}

Result<std::optional<TranscriptAudioGroup>> SegmenterStage::finish() {
    if (held_.queue.empty()) {
        return std::nullopt;
    }
    const float held = RZ_TRY(held_seconds());
    if (held >= MIN_SEND_SECS) {
        // Returned directly rather than through emit(), whose batch only handle() hands out.
        return RZ_TRY(take_held(0));
    }
    drop_held();
    RZ_TRACE(PYANNOTE_LOG_TARGET, "Drop final tail segment: {:.3f}s < MIN_SEND_SECS {:.3f}s", held,
             MIN_SEND_SECS);
    return std::nullopt;
}

Result<float> SegmenterStage::held_seconds() const {
    return seconds_of(RZ_TRY(held_.queue.duration()));
}

Result<void> SegmenterStage::emit(std::uint64_t group_key) {
    batch_.push_back(RZ_TRY(take_held(group_key)));
    return {};
}

// All of the held audio, every frame of it, with its two time mappings.
Result<TranscriptAudioGroup> SegmenterStage::take_held(std::uint64_t group_key) {
    // The fresh buffer goes in before decompose() can fail, so held_ stays usable whatever the
    // result.
    AudioWithGlobalTimeConverter held = std::exchange(held_, AudioWithGlobalTimeConverter(spec_));
    AudioWithGlobalTimeConverter::Parts parts = RZ_TRY(std::move(held).decompose());
    return TranscriptAudioGroup{
        .real_time_converter = std::move(parts.converter),
        .global_time_converter = std::move(parts.global_converter),
        .audio = std::move(parts.sample),
        .created_at = clock_->now(),
        .group_key = group_key,
    };
}

void SegmenterStage::drop_held() {
    held_ = AudioWithGlobalTimeConverter(spec_);
}

// Stops at the maximum instead of wrapping round to 0, the key of the first group.
std::uint64_t SegmenterStage::counter_key() {
    const std::uint64_t key = group_counter_;
    if (group_counter_ < std::numeric_limits<std::uint64_t>::max()) {
        ++group_counter_;
    }
    return key;
}

// Groups of one label within an item share a key: speakers A, B, A get 0, 1, 0.
std::uint64_t SegmenterStage::run_key(const std::string& label) {
    if (auto found = run_keys_.find(label); found != run_keys_.end()) {
        return found->second;
    }
    const std::uint64_t key = counter_key();
    run_keys_.emplace(label, key);
    return key;
}

}  // namespace razuvod::engine
