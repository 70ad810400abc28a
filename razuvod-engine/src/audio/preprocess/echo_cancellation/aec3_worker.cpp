#include "audio/preprocess/echo_cancellation/aec3_worker.hpp"

#include <map>
#include <memory>
#include <vector>

#include "audio/preprocess/echo_cancellation/aec3_frames.hpp"
#include "audio/preprocess/echo_cancellation/log_target.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

using std::chrono::milliseconds;

// Far-end chunks at or below this level do not start the time line, and a smoothed far-end
// level at or below it counts as quiet.
constexpr float FAR_END_SILENCE_DBFS = -35.0f;
// Fed frames a quiet far end stays active (150 ms).
constexpr std::int32_t RENDER_HANGOVER_FRAMES = 15;
constexpr float RENDER_LEVEL_SMOOTHING = 0.95f;
constexpr float INITIAL_RENDER_LEVEL_DBFS = -120.0f;
// A far-end chunk this many frames ahead of the cursor or less continues the stream.
constexpr std::int64_t RENDER_JUMP_FRAMES = 3;
// A near-end frame this many frames past the last one or more is logged as a jump.
constexpr std::int64_t CAPTURE_JUMP_FRAMES = 50;
// Pending far-end frames from this index on, with no near end to feed them, are reported.
constexpr std::int64_t NO_CAPTURE_WARN_INDEX = 51;
// The newest far-end frames kept while no near end feeds them (2 s).
constexpr std::size_t MAX_PENDING_RENDER_FRAMES = 200;
// Near-end protection applies to frames above this level; the drop it allows is the
// canceller's own figure.
constexpr float PROTECT_INPUT_ABOVE_DBFS = -55.0f;
constexpr milliseconds BUSY_WAIT = milliseconds(2);
constexpr milliseconds IDLE_WAIT = milliseconds(200);

struct RenderActivity {
    float smoothed_db = INITIAL_RENDER_LEVEL_DBFS;
    std::int32_t hangover = 0;
    bool active = false;
};

class Aec3Worker {
  public:
    Aec3Worker(Aec3WorkerSettings settings, std::unique_ptr<EchoCanceller> canceller)
        : settings_(std::move(settings)),
          canceller_(std::move(canceller)),
          render_frame_samples_(settings_.formats.render.frame_samples()),
          capture_frame_samples_(settings_.formats.capture.frame_samples()),
          silence_frame_(render_frame_samples_, 0.0f) {}

    void run(rt::Receiver<Aec3Cmd>& commands) {
        for (;;) {
            const bool busy = !pending_.empty() || accumulator_.size() >= render_frame_samples_;
            auto command = commands.recv_timeout(*settings_.clock, busy ? BUSY_WAIT : IDLE_WAIT);
            if (!command) {
                if (command.error().is_closed()) {
                    return;
                }
                on_idle();
                continue;
            }
            std::visit([this](auto& cmd) { handle(cmd); }, *command);
        }
    }

  private:
    void on_idle() {
        if (last_capture_index_) {
            auto fed = feed_render_until(*last_capture_index_);
            if (!fed) {
                RZ_WARN(ECHO_CANCELLATION_LOG_TARGET, "{:?}", fed.error());
            }
        } else if (!pending_.empty() && pending_.begin()->first >= NO_CAPTURE_WARN_INDEX &&
                   !no_capture_warned_) {
            RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                    "AEC3 render time jumped forward without capture: next_idx={}",
                    pending_.begin()->first);
            no_capture_warned_ = true;
        }
    }

    void handle(Aec3RenderCmd& cmd) {
        const EchoStreamFormat& render = settings_.formats.render;
        const std::int64_t global_index = frame_index(
            chunk_start_time(cmd.samples.size(), render.channels, render.sample_rate, cmd.end));
        if (!time_base_) {
            // Far-end silence before the far end first plays is not used.
            if (level_dbfs(cmd.samples) <= FAR_END_SILENCE_DBFS) {
                return;
            }
            time_base_ = global_index;
        }
        const std::int64_t index = global_index - *time_base_;
        if (!render_cursor_) {
            render_cursor_ = index;
        }
        if (index > *render_cursor_ + RENDER_JUMP_FRAMES) {
            if (processed_frames_ > 0 || !render_jump_warned_) {
                RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                        "AEC3 render time jumped forward: idx_cursor={}, idx_time={}",
                        *render_cursor_, index);
                render_jump_warned_ = true;
            }
            accumulator_.clear();
            render_cursor_ = index;
        }
        // A chunk behind the cursor or up to 30 ms ahead continues the stream at the cursor.
        accumulator_.insert(accumulator_.end(), cmd.samples.begin(), cmd.samples.end());
        std::size_t used = 0;
        while (accumulator_.size() - used >= render_frame_samples_) {
            const auto first = accumulator_.begin() + static_cast<std::ptrdiff_t>(used);
            pending_.insert_or_assign(
                *render_cursor_, std::vector<float>(first, first + static_cast<std::ptrdiff_t>(
                                                                       render_frame_samples_)));
            used += render_frame_samples_;
            *render_cursor_ += 1;
        }
        accumulator_.erase(accumulator_.begin(),
                           accumulator_.begin() + static_cast<std::ptrdiff_t>(used));
        bound_pending();
    }

    // Keeps the newest 2 s of far-end frames, so a near end that stopped cannot grow memory
    // without limit.
    void bound_pending() {
        std::size_t dropped = 0;
        while (pending_.size() > MAX_PENDING_RENDER_FRAMES) {
            pending_.erase(pending_.begin());
            ++dropped;
        }
        if (dropped > 0 && !overflow_warned_) {
            RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                    "AEC3 pending render frames exceed {} ms; dropped {} oldest frame(s)",
                    MAX_PENDING_RENDER_FRAMES * 10, dropped);
            overflow_warned_ = true;
        }
    }

    void handle(Aec3CaptureCmd& cmd) {
        // A reply whose receiver has gone (the caller timed out) is dropped.
        (void)cmd.reply.send(process_capture(cmd.index, std::move(cmd.samples)));
    }

    Result<std::vector<float>> process_capture(std::int64_t global_index,
                                               std::vector<float> samples) {
        if (samples.size() != capture_frame_samples_) {
            return fail(EngineError::invalid_samples(capture_frame_samples_, samples.size()));
        }
        if (!time_base_) {
            return samples;  // the far end has not played yet
        }
        const std::int64_t index = global_index - *time_base_;
        if (index < 0) {
            return samples;
        }
        if (last_capture_index_) {
            if (index <= *last_capture_index_) {
                return samples;  // not processed twice
            }
            if (index > *last_capture_index_ + CAPTURE_JUMP_FRAMES &&
                (processed_frames_ > 0 || !capture_jump_warned_)) {
                RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                        "AEC3 capture time jumped forward: prev_idx={}, idx_time={}",
                        *last_capture_index_, index);
                capture_jump_warned_ = true;
            }
        }
        last_capture_index_ = index;
        RZ_TRY(feed_render_until(index));
        if (render_.hangover < 1) {
            return samples;  // nothing to cancel while the far end is quiet
        }

        std::vector<float> processed(samples.size());
        const bool produced =
            RZ_TRY(with_context(canceller_->process_capture_frame(samples, processed),
                                [] { return "AEC3 process_capture_frame failed"; }));
        if (!produced) {
            return samples;
        }
        processed_frames_ += 1;
        const Aec3Metrics metrics = metrics_or_default(canceller_->metrics());
        const float in_db = level_dbfs(samples);
        const float out_db = level_dbfs(processed);
        const float delta_db = out_db - in_db;
        maybe_trace_metrics(metrics, in_db, out_db);
        const std::optional<float> max_drop_db = canceller_->near_end_max_drop_db();
        if (max_drop_db && in_db > PROTECT_INPUT_ABOVE_DBFS && delta_db < -*max_drop_db) {
            RZ_TRACE(ECHO_CANCELLATION_LOG_TARGET,
                     "AEC3 near-end protection fallback: in_rms_db={:.1f}, out_rms_db={:.1f}, "
                     "delta_db={:.1f}, delay_ms={}, erl={:.2f}, erle={:.2f}",
                     in_db, out_db, delta_db, metrics.delay_ms, metrics.erl, metrics.erle);
            return samples;
        }
        return processed;
    }

    // Feeds one far-end frame per 10 ms step up to `target`, silence where none arrived.
    Result<void> feed_render_until(std::int64_t target) {
        for (std::int64_t i = last_fed_index_ + 1; i <= target; ++i) {
            std::vector<float> frame;
            if (auto pending = pending_.extract(i)) {
                frame = std::move(pending.mapped());
            }
            const std::span<const float> fed = frame.empty() ? silence_frame_ : frame;
            update_render_activity(level_dbfs(fed));
            RZ_TRY(with_context(canceller_->handle_render_frame(fed),
                                [] { return "AEC3 handle_render_frame failed"; }));
            last_fed_index_ = i;
            overflow_warned_ = false;
        }
        return {};
    }

    void update_render_activity(float instant_db) {
        RenderActivity& r = render_;
        const bool was_active = r.active;
        r.smoothed_db =
            r.smoothed_db * RENDER_LEVEL_SMOOTHING + instant_db * (1.0f - RENDER_LEVEL_SMOOTHING);
        if (r.smoothed_db > FAR_END_SILENCE_DBFS) {
            r.hangover = RENDER_HANGOVER_FRAMES;
            r.active = true;
        } else {
            r.hangover = std::max(r.hangover - 1, 0);
            r.active = r.hangover > 0;
        }
        if (r.active != was_active) {
            RZ_TRACE(ECHO_CANCELLATION_LOG_TARGET,
                     "AEC3 render_active changed: active={} (ema_db={:.1f}, inst_db={:.1f})",
                     r.active, r.smoothed_db, instant_db);
        }
    }

    // Metrics when the canceller has them, zeros otherwise; a run of read failures is reported
    // once.
    Aec3Metrics metrics_or_default(Result<std::optional<Aec3Metrics>> read) {
        if (!read) {
            if (!metrics_failure_warned_) {
                RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                        log::Fields({{"error", fmt::format("{:?}", read.error())}}),
                        "AEC3 metrics read failed; continuing with processed audio");
                metrics_failure_warned_ = true;
            }
            return {};
        }
        metrics_failure_warned_ = false;
        return read->value_or(Aec3Metrics{});
    }

    void maybe_trace_metrics(const Aec3Metrics& m, float in_db, float out_db) const {
        const std::uint32_t interval = settings_.metrics_interval;
        if (interval == 0 || processed_frames_ % interval != 0) {
            return;
        }
        RZ_TRACE(ECHO_CANCELLATION_LOG_TARGET,
                 "AEC3 frame_metrics: frames_processed={}, delay_ms={}, erl={:.2f}, erle={:.2f}, "
                 "in_rms_db={:.1f}, out_rms_db={:.1f}, delta_db={:.1f}, "
                 "jitter(render_min,max)=({},{}) jitter(capture_min,max)=({},{})",
                 processed_frames_, m.delay_ms, m.erl, m.erle, in_db, out_db, out_db - in_db,
                 m.render_jitter_min, m.render_jitter_max, m.capture_jitter_min,
                 m.capture_jitter_max);
    }

    void handle(Aec3ResetCmd& cmd) {
        accumulator_.clear();
        pending_.clear();
        render_cursor_.reset();
        render_ = RenderActivity{};
        last_fed_index_ = -1;
        Result<void> outcome;
        auto rebuilt =
            build_aec3_pipeline(settings_.formats, settings_.fixed_delay_ms, settings_.factory);
        if (rebuilt) {
            canceller_ = std::move(*rebuilt);
        } else {
            outcome = std::unexpected(std::move(rebuilt).error().add_caller());
        }
        (void)cmd.reply.send(std::move(outcome));
        time_base_.reset();
        last_capture_index_.reset();
        processed_frames_ = 0;
        render_jump_warned_ = false;
        capture_jump_warned_ = false;
        no_capture_warned_ = false;
        overflow_warned_ = false;
    }

    Aec3WorkerSettings settings_;
    std::unique_ptr<EchoCanceller> canceller_;
    const std::size_t render_frame_samples_;
    const std::size_t capture_frame_samples_;
    const std::vector<float> silence_frame_;

    std::vector<float> accumulator_;                      // far-end samples short of a whole frame
    std::map<std::int64_t, std::vector<float>> pending_;  // whole far-end frames by render index
    std::optional<std::int64_t> render_cursor_;  // render index of the next completed frame
    std::optional<std::int64_t> time_base_;      // global frame index of render index 0
    std::int64_t last_fed_index_ = -1;
    std::optional<std::int64_t> last_capture_index_;
    RenderActivity render_;
    std::uint64_t processed_frames_ = 0;
    bool render_jump_warned_ = false;
    bool capture_jump_warned_ = false;
    bool no_capture_warned_ = false;
    bool metrics_failure_warned_ = false;
    bool overflow_warned_ = false;
};

}  // namespace

void run_aec3_worker(rt::Receiver<Aec3Cmd> commands, Aec3WorkerSettings settings) {
    auto canceller =
        build_aec3_pipeline(settings.formats, settings.fixed_delay_ms, settings.factory);
    if (!canceller) {
        RZ_WARN(ECHO_CANCELLATION_LOG_TARGET, "AEC3 worker failed to build pipeline: {}",
                canceller.error());
        return;
    }
    Aec3Worker worker(std::move(settings), std::move(*canceller));
    worker.run(commands);
}

}  // namespace razuvod::engine
