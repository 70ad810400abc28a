/*
 * Carries out the capture commands of the user interface on the engine's open pipelines. Pause and
 * restart share one helper that lists the pipelines and sends each the same request, while the
 * instance query only reads keys. Two locks are involved: where both are needed, the recording
 * handle is taken before the engine slot, and code added here must keep that order.
 */
#include "engine/capture_control.hpp"

#include <vector>

#include "engine/engine_slot.hpp"
#include "engine/event_loop/audio_pipeline.hpp"
#include "engine/recording_log_target.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "log/log.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using Request = Result<void> (*)(const engine::TranscriptAudioPipelineEventSender&, Location);

// Sends `request` to every open pipeline loop, one after the other, holding the recording
// handle throughout and the engine slot only while listing them.
CommandResult<Unit> on_every_pipeline(EngineState& engine_state, Request request,
                                      Location where = std::source_location::current()) {
    return process_result_async([&]() -> Result<Unit> {
        // Held until the last request has returned, so another command that needs the recording
        // handle cannot run between two pipelines.
        const auto handle = engine_state.lock();
        std::vector<engine::TranscriptAudioPipelineEventSender> pipelines;
        {
            const auto engine = engine::RAZUVOD_ENGINE.lock();
            if (!engine) {
                return fail(Error::engine_not_initialized(), where);
            }
            // The senders are copied into a local list so that the slot is free again before the
            // requests, which may take a while.
            pipelines = engine->get_all_transcript_pipelines();
        }
        for (const engine::TranscriptAudioPipelineEventSender& pipeline : pipelines) {
            // The first failure ends the loop: with three pipelines and an error from the second,
            // the first has already handled its request and the third gets none. With no open
            // pipeline the command succeeds.
            RZ_TRY_AT(where, request(pipeline, std::source_location::current()));
        }
        return Unit{};
    });
}

}  // namespace

CommandResult<Unit> engine_pause_capture(EngineState& engine_state) {
    // The lambda must stay free of captures, because Request is a plain function pointer.
    return on_every_pipeline(engine_state, [](const auto& pipeline, Location where) {
        return engine::pause(pipeline, where);
    });
}

CommandResult<Unit> engine_restart_capture(EngineState& engine_state) {
    return on_every_pipeline(engine_state, [](const auto& pipeline, Location where) {
        return engine::resume(pipeline, where);
    });
}

CommandResult<Unit> engine_stop(EngineState& engine_state, AppHandle /*app_handle*/) {
    { const auto handle = engine_state.lock(); }
    // The handle was locked and released at once above, so this point is reached only after a
    // pause or restart in progress has let go of it.
    RZ_DEBUG(RECORDING_LOG_TARGET, "Engine finalized");
    return Unit{};
}

CommandResult<List<TranscriptInstanceKeyView>> get_transcript_instances() {
    return process_result_async([&]() -> Result<List<TranscriptInstanceKeyView>> {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        // Keys are converted to views while the slot is still locked, so the result is one
        // consistent listing.
        List<TranscriptInstanceKeyView> keys;
        for (const engine::TranscriptInstanceKey key : engine->get_all_transcript_instance_keys()) {
            keys.push_back(TranscriptInstanceKeyView::from_key(key));
        }
        return keys;
    });
}

}  // namespace razuvod::app::commands::bodies
