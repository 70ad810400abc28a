/*
 * Restarts an instance's LLM post-processing in a fixed order: look up the targets, lease the
 * model loops, stop the old tasks, recover the loops, then run the set-ups. The lookup copies
 * event senders out of the engine slot, and the later steps work on those copies. Most steps end
 * the restart on their first error, while recovery and rebuilding go through their whole list and
 * gather failures in an ErrorChain. The command at the end is a thin wrapper that converts its
 * arguments and runs the same restart.
 */
#include "llm_tasks/llm_postprocess_restart.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "bench/bench_sources.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine_setup/log_target.hpp"
#include "engine_setup/saved_gpu_device.hpp"
#include "error/error.hpp"
#include "error/process_result.hpp"
#include "error_stack/error_chain.hpp"
#include "facade/engine_slot.hpp"
#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"
#include "llm_postprocess_cancel/postprocess_control_lock.hpp"
#include "log/log.hpp"
#include "recording/unique_failed_models.hpp"
#include "recording_control/recording_start.hpp"

namespace razuvod::app {
namespace {

// What the restart works on, looked up under one lock of the engine slot.
struct RestartTargets {
    engine::TranscriptInstanceEventSender instance;
    // In the order of the model list given to the lookup, one sender per model.
    std::vector<engine::LLMEventSender> llms;
};

// All or nothing: a single model without a loop fails the lookup, so the caller never gets a
// partial list. The slot's lock is a local and ends with the return, which leaves the slot free
// for the set-ups, since they lock it again themselves.
Result<RestartTargets> find_targets(engine::TranscriptInstanceKey instance_key,
                                    const std::vector<models::AIModelType>& models) {
    const auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized());
    }
    std::optional<engine::TranscriptInstanceEventSender> instance =
        engine->transcript_instance(instance_key);
    if (!instance) {
        return fail(Error::not_initialized("Transcript instance"));
    }
    // The instance goes in first and the list grows in the loop; an early return below drops both.
    RestartTargets targets{.instance = std::move(*instance), .llms = {}};
    for (const models::AIModelType model : models) {
        std::optional<engine::LLMEventSender> llm = engine->llm_event_sender(model);
        if (!llm) {
            return fail(Error::not_initialized("LLM"));
        }
        targets.llms.push_back(std::move(*llm));
    }
    return targets;
}

// Recovers every loop in turn, each even when an earlier one failed.
Result<void> recover_all(const std::vector<engine::LLMEventSender>& llms) {
    // With no failure added, the chain turns into a success at the end.
    ErrorChain errors;
    for (const engine::LLMEventSender& llm : llms) {
        // Marked as not automatic because the restart was asked for from outside the loop.
        errors.add_failure(engine::recover(llm, /*automatic=*/false));
    }
    return std::move(errors).into_result();
}

// Runs the three set-ups in the recording start's order, each even when an earlier one failed;
// a failed one is logged with its own line.
Result<void> rebuild_tasks(const RecordingStartServices& services, const LlmTaskContext& context) {
    // Pointers to the set-ups avoid copying them; they stay valid because the caller's services
    // outlive this call. The summary comes first, and with no proofreading mode stored it also
    // starts the proofreading, in which case the proofreading set-up finds nothing to do.
    const std::pair<const LlmTaskSetup*, std::string_view> setups[] = {
        {&services.setup_summarization_task, "Failed to restart transcript summarization task"},
        {&services.setup_proofread_task, "Failed to restart transcript proofreading task"},
        {&services.setup_translation_task, "Failed to restart transcript translation task"},
    };
    ErrorChain errors;
    for (const auto& [setup, failed] : setups) {
        // An empty set-up is passed over and does not count as a failure.
        if (!*setup) {
            continue;
        }
        // The error is read for the log line before it is moved into the chain, so these two steps
        // must keep their order.
        if (Result<void> done = (*setup)(context); !done) {
            RZ_ERROR(setup::SETUP_LOG_TARGET, log::Fields{{"error", done.error().debug_string()}},
                     "{}", failed);
            errors.add(std::move(done).error());
        }
    }
    return std::move(errors).into_result();
}

}  // namespace

Result<void> restart_llm_postprocess(ManagedSettings& settings, const AppHandle& app,
                                     engine::TranscriptInstanceKey instance_key,
                                     std::vector<models::AIModelType> failed_models,
                                     const rt::Clock& clock) {
    // Duplicates would otherwise lease and recover the same loop twice: a list of A, B, A is
    // handled as A, B.
    const std::vector<models::AIModelType> models = unique_failed_models(std::move(failed_models));
    if (models.empty()) {
        return {};
    }
    // Taken before the lookup and held to the end, so the targets found are still the ones being
    // stopped and rebuilt. The leases are declared later and are therefore released before this
    // lock.
    const PostprocessControlLock::Guard controlling(instance_key);
    const RestartTargets targets = RZ_TRY(find_targets(instance_key, models));
    // Held until the new tasks have taken their own, so no model is let go in between.
    std::vector<engine::TaskAssigner> leases;
    for (const engine::LLMEventSender& llm : targets.llms) {
        leases.push_back(RZ_TRY(engine::get_task_assigner(llm)));
    }
    // Stopping comes before recovery, so the old tasks are gone when the loops come back. If it
    // fails, no loop is recovered.
    RZ_TRY(cancel_transcript_llm_postprocess_tasks(instance_key, clock));
    RZ_TRY(recover_all(targets.llms));

    const RecordingStartServices* managed = app.state->get<RecordingStartServices>();
    // A copy, taken from the managed services when there are some and from the system defaults
    // otherwise.
    const RecordingStartServices services =
        managed != nullptr ? *managed : RecordingStartServices::system();
    // Resolved from the settings as they are now and shared by all set-ups through the context. A
    // failure here means that none of them runs.
    std::optional<engine::GGMLDeviceInfo> device = RZ_TRY(setup::resolve_saved_gpu_device(
        bench::GGMLGpuExecutor::LLamaCpp, settings, *services.devices));
    // Without a history session the rebuilt summary task generates no title, because its callback
    // stops when the session id is missing.
    const LlmTaskContext context{.app = app,
                                 .settings = settings,
                                 .device = std::move(device),
                                 .instance = targets.instance,
                                 .instance_key = instance_key,
                                 .history_session_id = std::nullopt};
    RZ_TRY(rebuild_tasks(services, context));
    return {};
}

namespace commands::bodies {

// Turns the key view into the engine's key and leaves the clock at its default, the real one. The
// value on success is an empty Unit.
CommandResult<Unit> transcript_restart_llm_postprocess(EngineSettings& engine_settings,
                                                       TranscriptInstanceKeyView instance_key,
                                                       List<AIModelType> failed_models,
                                                       AppHandle app_handle) {
    return process_result_async([&]() -> Result<Unit> {
        RZ_TRY(restart_llm_postprocess(engine_settings, app_handle, instance_key.to_key(),
                                       std::move(failed_models)));
        return Unit{};
    });
}

}  // namespace commands::bodies

}  // namespace razuvod::app
