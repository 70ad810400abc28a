/*
 * Gives the audio pipelines blocking calls onto a single thread that owns the canceller. Calls
 * become commands on one unbounded channel: far-end chunks are sent without waiting, while
 * near-end frames and resets carry a oneshot sender and wait a limited time for the answer.
 * Far-end audio should be queued before the near-end audio of the same time, because the worker
 * feeds silence for steps that have no far-end frame.
 */
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/preprocess/echo_cancellation/aec3_command.hpp"
#include "audio/preprocess/echo_cancellation/aec3_frames.hpp"
#include "audio/preprocess/echo_cancellation/aec3_worker.hpp"
#include "audio/preprocess/echo_cancellation/log_target.hpp"
#include "error/engine_error.hpp"
#include "error_stack/format.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {
namespace {

using std::chrono::milliseconds;

// Applies to each frame, not to the chunk: a 100 ms chunk has 10 frames and can block its caller
// for up to 800 ms.
constexpr milliseconds CAPTURE_REPLY_WAIT = milliseconds(80);
constexpr milliseconds RESET_REPLY_WAIT = milliseconds(200);

EchoCancellerFormats formats_of(const AudioSpec& render, const AudioSpec& capture) {
    return EchoCancellerFormats{
        .render = {.sample_rate = render.sample_rate, .channels = render.channels},
        .capture = {.sample_rate = capture.sample_rate, .channels = capture.channels},
    };
}

std::string send_failed(std::string_view what) {
    std::string text(what);
    text += rt::SendError<int>::text();
    return text;
}

// Waits for a reply until `deadline` on `clock` (no limit without one).
template <class T>
void wait_for_reply(rt::OneshotReceiver<T>& answer, const rt::Clock& clock, milliseconds wait) {
    // The outcome is not returned. Callers ask try_recv afterwards, which tells an answer, a
    // dropped sender and a timeout apart, so a reply landing right at the deadline still counts.
    const auto deadline = clock.deadline_after(wait);
    if (deadline) {
        rt::select_biased({answer.when_ready(), rt::when_reached(clock, *deadline)});
    } else {
        rt::select_biased({answer.when_ready()});
    }
}

}  // namespace

// The worker thread and the one way to it. When the last handle goes, the channel closes and
// the worker, which then ends, is joined.
struct Aec3Shared::Worker {
    std::optional<rt::UnboundedSender<Aec3Cmd>> commands;
    std::thread thread;

    ~Worker() {
        // Must come before the join: the worker's loop returns only when its channel reports
        // closed, so joining first would wait forever.
        commands.reset();
        // Not joinable when the thread could not be started.
        if (thread.joinable()) {
            thread.join();
        }
    }

    Result<void> send(Aec3Cmd command, std::string_view failure) {
        // Fails once the receiver is gone, that is, after the worker function has returned.
        if (!commands->send(std::move(command))) {
            return fail(EngineError::send(send_failed(failure)));
        }
        return {};
    }
};

Result<Aec3Shared> Aec3Shared::try_new(const AudioSpec& render_spec, const AudioSpec& capture_spec,
                                       std::optional<std::int32_t> fixed_delay_ms,
                                       std::uint32_t metrics_interval,
                                       Aec3Environment environment) {
    const EchoCancellerFormats formats = formats_of(render_spec, capture_spec);
    // Prove that the formats and values are accepted before anything starts.
    RZ_TRY(build_aec3_pipeline(formats, fixed_delay_ms, environment.factory));

    rt::UnboundedChannel<Aec3Cmd> channel;
    auto worker = std::make_shared<Worker>();
    worker->commands.emplace(std::move(channel.sender));
    // The clock is passed as a plain pointer, so it must outlive the worker and all handles.
    Aec3WorkerSettings settings{
        .formats = formats,
        .fixed_delay_ms = fixed_delay_ms,
        .metrics_interval = metrics_interval,
        .factory = environment.factory,
        .clock = environment.clock,
    };
    try {
        // The worker builds its own canceller, so the factory runs a second time, on the new
        // thread. If that build fails the thread just ends, and the caller learns of it from a
        // later send or a dropped reply.
        worker->thread = std::thread(
            [commands = std::move(channel.receiver), settings = std::move(settings)]() mutable {
                pthread_setname_np(pthread_self(), "aec3-worker");
                run_aec3_worker(std::move(commands), std::move(settings));
            });
    } catch (const std::system_error& error) {
        return std::unexpected(
            with_context(IoError(error.code()), [] { return "AEC3 worker spawn failed"; }));
    }
    return Aec3Shared(std::move(worker), render_spec, capture_spec, *environment.clock);
}

Result<void> Aec3Shared::push_render_audio(const AudioSampleUnsized& sample,
                                           std::chrono::nanoseconds end) const {
    // The worker derives chunk times and frame sizes from the agreed format, so samples in another
    // one would be cut and timed wrongly.
    if (sample.spec() != render_spec_) {
        RZ_WARN(ECHO_CANCELLATION_LOG_TARGET, "AEC3 render spec mismatch. expected={}, got={}",
                to_string(render_spec_), to_string(sample.spec()));
        return {};
    }
    Aec3RenderCmd command{.end = end, .samples = {}};
    to_interleaved(sample, command.samples);
    return add_caller(worker_->send(std::move(command), "AEC3 render send failed: "));
}

Result<void> Aec3Shared::process_capture_audio_in_place(AudioSampleUnsized& sample,
                                                        std::chrono::nanoseconds end) const {
    if (sample.spec() != capture_spec_) {
        RZ_WARN(ECHO_CANCELLATION_LOG_TARGET, "AEC3 capture spec mismatch. expected={}, got={}",
                to_string(capture_spec_), to_string(sample.spec()));
        return {};
    }
    std::vector<float> input;
    to_interleaved(sample, input);
    const std::size_t channels = capture_spec_.channels;
    // At 48000 Hz with 2 channels this is 480 × 2 = 960 samples. It is 0 for a rate below 100 Hz
    // or no channels, and the check below then prevents a division by zero.
    const std::size_t frame_size = capture_frame_length_ * channels;
    if (frame_size == 0) {
        return {};
    }
    // Only the chunk's start is rounded to the grid; its frames then count up by one, so no index
    // repeats within a chunk. A 20 ms chunk ending at 120 ms starts at 100 ms and gets indices 10
    // and 11.
    const std::int64_t start_index = frame_index(
        chunk_start_time(input.size(), capture_spec_.channels, capture_spec_.sample_rate, end));

    std::vector<float> output;
    output.reserve(input.size());
    std::optional<ErrorStack> first_error;
    std::size_t timeouts = 0;
    const std::size_t whole_frames = input.size() / frame_size;
    for (std::size_t k = 0; k < whole_frames; ++k) {
        const auto frame_begin = input.begin() + static_cast<std::ptrdiff_t>(k * frame_size);
        const auto frame_end = frame_begin + static_cast<std::ptrdiff_t>(frame_size);
        // A new pair for each frame, so a late answer cannot be taken for that of a later frame.
        auto [reply, answer] = rt::Oneshot<Result<std::vector<float>>>();
        // A failed send returns with the sample untouched, since the output is copied back only
        // after the loop.
        RZ_TRY(worker_->send(Aec3CaptureCmd{.index = start_index + static_cast<std::int64_t>(k),
                                            .samples = std::vector<float>(frame_begin, frame_end),
                                            .reply = std::move(reply)},
                             "AEC3 capture send failed: "));
        wait_for_reply(answer, *clock_, CAPTURE_REPLY_WAIT);
        auto received = answer.try_recv();
        // Two layers: the outer result says whether a reply arrived, the inner one whether the
        // worker succeeded.
        if (received && received->has_value()) {
            const std::vector<float>& processed = **received;
            output.insert(output.end(), processed.begin(), processed.end());
            continue;
        }
        if (received) {
            if (!first_error) {
                first_error.emplace(std::move(*received).error());
            }
        } else if (received.error().is_closed()) {
            if (!first_error) {
                first_error.emplace(with_context(rt::OneshotRecvError{},
                                                 [] { return "AEC3 capture response dropped"; }));
            }
        } else {
            ++timeouts;  // a late answer is dropped with the receiver
        }
        // The input frame takes the place of the missing one, which keeps the output's length and
        // timing.
        output.insert(output.end(), frame_begin, frame_end);
    }
    output.insert(output.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(whole_frames * frame_size),
                  input.end());

    if (first_error) {
        RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                "AEC3 capture processing failed on one or more frames; bypassed those frames: {:?}",
                *first_error);
    }
    if (timeouts > 0) {
        RZ_WARN(ECHO_CANCELLATION_LOG_TARGET,
                "AEC3 capture processing timed out on {} frame(s); bypassed timed-out frames",
                timeouts);
    }

    const std::size_t frames = sample.frame_count();
    // Protects the indexing below; a reply of another length would also have shifted the frames
    // after it.
    if (output.size() != frames * channels) {
        return fail(EngineError::invalid_samples(frames * channels, output.size()));
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const std::span<float> channel = sample.channel_mut(c);
        for (std::size_t i = 0; i < frames; ++i) {
            // Undoes the interleaving: with 2 channels, frame 3 of channel 1 comes from output[7].
            channel[i] = output[i * channels + c];
        }
    }
    return {};
}

Result<void> Aec3Shared::reset() const {
    auto [reply, answer] = rt::Oneshot<Result<void>>();
    // The reset queues behind commands already sent, so audio pushed earlier is still handled in
    // the old state.
    RZ_TRY(worker_->send(Aec3ResetCmd{.reply = std::move(reply)}, "AEC3 reset send failed: "));
    wait_for_reply(answer, *clock_, RESET_REPLY_WAIT);
    auto received = answer.try_recv();
    if (!received) {
        if (received.error().is_closed()) {
            return fail(EngineError::receive("AEC3 reset response dropped"));
        }
        return fail(EngineError::receive("AEC3 reset timed out after " +
                                         std::to_string(RESET_REPLY_WAIT.count()) + "ms"));
    }
    // An error here means the rebuild failed: the worker has cleared its queues and time line but
    // keeps its previous canceller.
    return with_context(std::move(*received), [] { return "AEC3 reset failed"; });
}

}  // namespace razuvod::engine
