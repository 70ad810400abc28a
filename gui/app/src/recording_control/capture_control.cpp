/*
 * Passes pause and resume requests from the front-end to the engine's pipeline loops, and answers
 * queries about the engine's instances and transcriber. Both capture commands take the same path:
 * on_every_pipeline locks the handle, copies the senders out of the engine slot, and request_each
 * asks them one by one. The two queries need the slot alone, and without an engine they fail, as
 * the capture commands do.
 */
#include "recording_control/capture_control.hpp"

#include <vector>

#include "error/error.hpp"
#include "error/process_result.hpp"
#include "facade/engine_slot.hpp"
#include "log/log.hpp"
#include "recording/recording_log_target.hpp"
#include "services/event_loop/audio_pipeline.hpp"

namespace razuvod::app {
namespace {

using Request = Result<void> (*)(const engine::TranscriptAudioPipelineEventSender&, Location);

// Request is a plain function pointer, so the lambdas passed in must capture nothing. If the
// second of three pipelines fails, the first keeps its new state and the third is never asked; an
// empty list succeeds.
Result<void> request_each(const std::vector<engine::TranscriptAudioPipelineEventSender>& pipelines,
                          Request request, Location where) {
    for (const engine::TranscriptAudioPipelineEventSender& pipeline : pipelines) {
        RZ_TRY_AT(where, request(pipeline, std::source_location::current()));
    }
    return {};
}

// Runs `request_all` over every open pipeline loop, holding the recording handle throughout and
// the engine slot only while listing them.
template <class RequestAll>
CommandResult<commands::Unit> on_every_pipeline(commands::EngineState& engine_state,
                                                RequestAll request_all) {
    return process_result_async([&]() -> Result<commands::Unit> {
        // Never read, but the name keeps the lock until the command returns, so no start or reset
        // can swap the handle's contents between the requests. The handle is locked before the
        // slot, in the same order as start_recording; reversing it here could deadlock the two.
        const auto handle = engine_state.lock();
        std::vector<engine::TranscriptAudioPipelineEventSender> pipelines;
        {
            const auto engine = engine::RAZUVOD_ENGINE.lock();
            if (!engine) {
                return fail(Error::engine_not_initialized());
            }
            // Copying the senders lets the slot go before the requests, which wait for answers
            // from the loops.
            pipelines = engine->get_all_transcript_pipelines();
        }
        RZ_TRY(request_all(pipelines));
        return commands::Unit{};
    });
}

}  // namespace

Result<void> pause_pipelines(
    const std::vector<engine::TranscriptAudioPipelineEventSender>& pipelines, Location where) {
    return request_each(
        pipelines, [](const auto& pipeline, Location at) { return engine::pause(pipeline, at); },
        where);
}

Result<void> resume_pipelines(
    const std::vector<engine::TranscriptAudioPipelineEventSender>& pipelines, Location where) {
    return request_each(
        pipelines, [](const auto& pipeline, Location at) { return engine::resume(pipeline, at); },
        where);
}

}  // namespace razuvod::app

namespace razuvod::app::commands::bodies {

CommandResult<Unit> engine_pause_capture(EngineState& engine_state) {
    return on_every_pipeline(engine_state,
                             [](const auto& pipelines) { return pause_pipelines(pipelines); });
}

CommandResult<Unit> engine_restart_capture(EngineState& engine_state) {
    return on_every_pipeline(engine_state,
                             [](const auto& pipelines) { return resume_pipelines(pipelines); });
}

CommandResult<Unit> engine_stop(EngineState& engine_state, AppHandle /*app_handle*/) {
    { const auto handle = engine_state.lock(); }
    // Getting the lock above means that a start, pause or resume that held the handle has ended.
    // It was given back at once, so another command may already hold it by now.
    RZ_DEBUG(RECORDING_LOG_TARGET, "Engine finalized");
    return Unit{};
}

CommandResult<List<TranscriptInstanceKeyView>> get_transcript_instances() {
    return process_result_async([&]() -> Result<List<TranscriptInstanceKeyView>> {
        // The recording handle is not locked, so this can answer while a start still holds it.
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        // An engine without open instances gives an empty list, which is distinct from the error
        // for a missing engine.
        List<TranscriptInstanceKeyView> keys;
        for (const engine::TranscriptInstanceKey key : engine->get_all_transcript_instance_keys()) {
            keys.push_back(TranscriptInstanceKeyView::from_key(key));
        }
        return keys;
    });
}

CommandResult<TranscriberState> get_transcriber_state() {
    return process_result_async([&]() -> Result<TranscriberState> {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        // Read from the data behind the transcriber's sender while the slot is locked, without
        // sending its loop a request.
        return engine->transcriber().data().state_sender.get();
    });
}

}  // namespace razuvod::app::commands::bodies
