/*
 * Turns front-end commands into requests to the capture pipelines. A command for all pipelines
 * locks the engine slot, copies out the senders, runs one task per pipeline and folds the outcomes
 * into a single result. The status query sends no request and reads what the senders already hold.
 * Assigning a device takes two locks, the engine state first and the engine slot second, and keeps
 * both until the pipeline has answered.
 */
#include "transcript_pipeline/pipeline_commands.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "error_stack/intake.hpp"
#include "facade/engine_slot.hpp"
#include "recording/engine_struct.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "transcript_pipeline/reconnect_device.hpp"

namespace razuvod::app {

using engine::TranscriptAudioPipelineEventSender;

// Joins the tasks in list order, so the error returned depends on position and not on time: if the
// third pipeline fails at once and the second fails later, the second one's error is returned. An
// empty list succeeds.
Result<void> on_every_pipeline(std::span<const TranscriptAudioPipelineEventSender> pipelines,
                               const PipelineStep& step, Location where) {
    std::vector<rt::JoinHandle<Result<void>>> running;
    running.reserve(pipelines.size());
    for (const TranscriptAudioPipelineEventSender& pipeline : pipelines) {
        // The step is captured by reference, which holds because every task is joined below before
        // the function returns; the sender is copied into its task.
        running.push_back(
            rt::spawn("pipeline command", [&step, pipeline] { return step(pipeline); }));
    }
    std::optional<ErrorStack> first;
    for (rt::JoinHandle<Result<void>>& task : running) {
        auto joined = task.join();
        // A task that could not be joined counts as a failure of its pipeline, with the join error
        // turned into an error stack.
        Result<void> outcome = joined ? std::move(*joined)
                                      : std::unexpected(to_error_stack(std::move(joined).error()));
        // Later errors are dropped, but the loop goes on: the remaining tasks still use the step
        // and must end first.
        if (!outcome && !first) {
            first = std::move(outcome.error());
        }
    }
    if (first) {
        return std::unexpected(std::move(*first).add_caller(where));
    }
    return {};
}

Result<void> finish_capture(const TranscriptAudioPipelineEventSender& pipeline) {
    return engine::finish_until_gone(pipeline);
}

Result<void> force_cancel(const TranscriptAudioPipelineEventSender& pipeline) {
    return engine::force_cancel_transcribe(pipeline);
}

// An ended loop has nothing left to switch, so it counts as success and does not fail the command
// for the other pipelines.
Result<void> set_preprocessing(const TranscriptAudioPipelineEventSender& pipeline, bool enabled) {
    if (engine::is_finished(pipeline)) {
        return {};
    }
    return engine::set_audio_preprocessing_enabled(pipeline, enabled);
}

namespace commands::bodies {
namespace {

// The command shape over all pipelines, with the engine locked until every step has ended.
CommandResult<Unit> on_every_open_pipeline(const PipelineStep& step,
                                           Location where = std::source_location::current()) {
    return process_result_async([&]() -> Result<Unit> {
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        if (!slot) {
            return fail(Error::engine_not_initialized(), where);
        }
        // With no pipeline open the list is empty and the command succeeds.
        const std::vector<TranscriptAudioPipelineEventSender> pipelines =
            slot->get_all_transcript_pipelines();
        RZ_TRY_AT(where, on_every_pipeline(pipelines, step));
        return Unit{};
    });
}

}  // namespace

CommandResult<Unit> transcript_pipeline_stop_capture() {
    return on_every_open_pipeline(finish_capture);
}

CommandResult<std::vector<engine::AudioPipelineStatus>> transcript_pipeline_get_statuses() {
    return process_result_async([&]() -> Result<std::vector<engine::AudioPipelineStatus>> {
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        if (!slot) {
            return fail(Error::engine_not_initialized());
        }
        std::vector<engine::AudioPipelineStatus> statuses;
        for (const TranscriptAudioPipelineEventSender& pipeline :
             slot->get_all_transcript_pipelines()) {
            // Read from the sender: a finishing loop no longer answers requests, and its status
            // says that it was stopped and what it still holds.
            if (const auto& status = pipeline.data().status) {
                // A sender without a status is left out, so the answer can be shorter than the
                // list of pipelines.
                statuses.push_back(status->get());
            }
        }
        // Sorted by device id, so the order does not depend on the slot order.
        std::ranges::sort(statuses, {}, &engine::AudioPipelineStatus::device_id);
        return statuses;
    });
}

CommandResult<Unit> transcript_pipeline_force_cancel_transcribe() {
    return on_every_open_pipeline(force_cancel);
}

CommandResult<Unit> transcript_pipeline_set_audio_preprocessing_enabled(bool enabled) {
    // Binds the flag, which gives the two-argument function the one-argument shape of a step.
    return on_every_open_pipeline([enabled](const TranscriptAudioPipelineEventSender& pipeline) {
        return set_preprocessing(pipeline, enabled);
    });
}

CommandResult<Unit> transcript_pipeline_assign_new_device(EngineState& engine_state,
                                                          TranscriptAudioPipelineKeyView key,
                                                          Usize device) {
    return process_result_async([&]() -> Result<Unit> {
        // Held to the end of the command: the taken device keeps a pointer to this list and its
        // old index, and a put back is right only if the list has not changed in between.
        auto handle = engine_state.lock();
        TakenReconnectDevice taken =
            RZ_TRY(TakenReconnectDevice::take(handle->reconnect_candidates, device));

        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        if (!slot) {
            return fail(Error::engine_not_initialized());
        }
        const std::optional<TranscriptAudioPipelineEventSender> pipeline =
            slot->transcript_audio_pipeline(key.to_key());
        if (!pipeline) {
            // Put back by hand before failing, since dropping the taken device would release it.
            std::move(taken).put_back();
            return fail(Error::key_not_found());
        }
        // On an error assign_to has already returned the device to the list, so nothing is left to
        // undo here.
        RZ_TRY(std::move(taken).assign_to(*pipeline));
        return Unit{};
    });
}

}  // namespace commands::bodies

}  // namespace razuvod::app
