/*
 * Puts the segmenter into an audio chain and adapts how long a segment must grow before it is cut.
 * chain() gathers audio into windows and appends a stage that runs run_segmenter, which feeds each
 * window to a SegmenterStage, sends the finished groups on and reports how much speech is still
 * held. The PyannoteVAD object and the running stage share the model and one atomic threshold:
 * change_threshold() stores it and the stage loads it, so neither waits for the other.
 */
#include "pyannote/split/pyannote_vad.hpp"

#include <algorithm>
#include <utility>

#include "audio/chain/shared_duration.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "pyannote/split/log_target.hpp"
#include "pyannote/split/seconds.hpp"
#include "pyannote/split/segmenter_stage.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/channel.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine {

namespace {

using Duration = PyannoteVAD::Duration;
using Groups = std::vector<TranscriptAudioGroup>;
using Window = std::optional<AudioWithGlobalTimeConverter>;

// Must equal WINDOW_SECS of the segmenter stage, which takes speech that reaches that length as
// running on into the next window.
constexpr Duration WINDOW_LENGTH = std::chrono::seconds(10);
constexpr Duration IDLE_FLUSH = std::chrono::seconds(1);
constexpr std::size_t BACKLOG_REPORT_CAPACITY = 10;

constexpr float INITIAL_THRESHOLD_SECS = 2.0F;
constexpr float MIN_THRESHOLD_SECS = 2.0F;
constexpr float MAX_THRESHOLD_SECS = 23.0F;
// Transcription this slow relative to its audio sets the threshold to its own time.
constexpr float SLOW_RATIO = 0.8F;

// Longer segments while the LLM is busy, so it gets fewer, larger pieces of work.
float llm_backlog_floor(std::size_t waiting) {
    switch (waiting) {
        case 0:
            return 2.0F;
        case 1:
            return 10.0F;
        case 2:
            return 16.0F;
        default:
            return 23.0F;
    }
}

// Ends when the input closes or the output refuses a batch. An error from the stage returns at
// once, without the closing steps after the loop.
Result<void> run_segmenter(rt::Receiver<Window>& input, rt::Sender<Groups>& output,
                           SegmenterStage& stage, rt::BroadcastSender<Duration>& backlog) {
    for (;;) {
        auto window = input.recv();
        if (!window) {
            break;
        }
        Groups groups = RZ_TRY(stage.handle(*std::move(window)));
        // A closed output ends the stream; the undelivered batch is dropped.
        if (!groups.empty() && !output.send(std::move(groups))) {
            break;
        }
        // Sent after the groups have left, so the report counts only the speech still in the
        // stage's buffer.
        if (auto reported = backlog.send(RZ_TRY(stage.held_duration())); !reported) {
            return std::unexpected(to_error_stack(std::move(reported).error()));
        }
    }
    // No later window can extend the held speech now, so what is long enough goes out as a batch
    // of its own.
    if (auto last = RZ_TRY(stage.finish())) {
        Groups alone;
        alone.push_back(*std::move(last));
        if (auto sent = output.send(std::move(alone)); !sent) {
            return std::unexpected(to_error_stack(std::move(sent).error()));
        }
    }
    RZ_DEBUG(PYANNOTE_LOG_TARGET, "PyannoteVAD process_audio_receiver end");
    // The last report may still show speech that finish() has just taken out of the buffer; zero
    // replaces it.
    if (auto reported = backlog.send(Duration::zero()); !reported) {
        return std::unexpected(to_error_stack(std::move(reported).error()));
    }
    return {};
}

}  // namespace

static_assert(AudioChainProcessor<PyannoteVAD, AudioWithGlobalTime, Groups>);

// The effective threshold sits behind a shared_ptr so that stages built by chain() keep reading a
// valid value after this object is moved or destroyed.
PyannoteVAD::PyannoteVAD(pyannote::SharedSegmentationModel model, AudioSpec spec)
    : model_(std::move(model)),
      spec_(spec),
      effective_threshold_(std::make_shared<std::atomic<float>>(INITIAL_THRESHOLD_SECS)),
      adaptive_threshold_(INITIAL_THRESHOLD_SECS) {}

Result<PyannoteVAD> PyannoteVAD::create(pyannote::SharedSegmentationModel model, AudioSpec spec) {
    return PyannoteVAD(std::move(model), spec);
}

AudioChain<Groups> PyannoteVAD::chain(AudioChain<AudioWithGlobalTime> chain) const {
    auto windows = std::move(chain).buffer_duration(
        spec_, std::make_shared<const SharedDuration>(WINDOW_LENGTH), IDLE_FLUSH, true);
    rt::Broadcast<Duration> backlog(BACKLOG_REPORT_CAPACITY);
    // Has to happen before append, which consumes windows; the same goes for reading
    // windows.clock.
    windows.duration_receivers.push_back(std::move(backlog.receiver));
    // Groups carry the chain's time, so a test's fake clock stamps them too.
    SegmenterStage stage(model_, effective_threshold_, spec_, *windows.clock);
    return std::move(windows).append<Groups>(
        "pyannote-vad", [stage = std::move(stage), report = std::move(backlog.sender)](
                            rt::Receiver<Window>& input, rt::Sender<Groups>& output) mutable {
            return run_segmenter(input, output, stage, report);
        });
}

// Example: 12 s spent on 10 s of audio is a ratio of 1.2, so the adaptive threshold becomes 12 s.
// With one LLM request waiting the effective value is 12 s, with two it is 16 s.
Result<void> PyannoteVAD::change_threshold(std::pair<Duration, Duration> timing,
                                           std::size_t llm_waiting_count) {
    const float audio = seconds_of(timing.first);
    const float processing = seconds_of(timing.second);
    // The 0.1 s minimum keeps empty audio from dividing by zero.
    const float ratio = processing / std::max(audio, 0.1F);

    float adaptive = adaptive_threshold_;
    // Above 23 s a fast run says nothing useful about the threshold and leaves it alone: 30 s for
    // 60 s of audio is a ratio of 0.5.
    if (processing > MAX_THRESHOLD_SECS) {
        if (ratio >= SLOW_RATIO) {
            adaptive = MAX_THRESHOLD_SECS;
        }
    } else {
        // A slow run sets the threshold in either direction, a fast one can only lower it: from 12
        // s, 4 s spent on 20 s of audio gives 4 s.
        adaptive = ratio >= SLOW_RATIO ? processing : std::min(adaptive, processing);
    }
    adaptive_threshold_ = std::max(adaptive, MIN_THRESHOLD_SECS);

    // The backlog floor is not stored in adaptive_threshold_, so it stops counting as soon as the
    // backlog drains.
    const float effective = std::max(adaptive_threshold_, llm_backlog_floor(llm_waiting_count));
    effective_threshold_->store(effective);
    RZ_TRACE(PYANNOTE_LOG_TARGET,
             log::Fields({{"adaptive_threshold", adaptive_threshold_},
                          {"effective_threshold", effective},
                          {"llm_waiting_count", llm_waiting_count}}),
             "Updated PyannoteVAD threshold");
    return {};
}

Result<void> PyannoteVAD::finalize() && {
    return {};
}

}  // namespace razuvod::engine
