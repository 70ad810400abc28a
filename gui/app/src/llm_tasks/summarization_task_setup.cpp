/*
 * Starts the summary task of a recording and connects its results to the user interface and to the
 * title of the history session. The task is built completely, with stored state and both
 * callbacks, before its loop is registered. Each new summary then goes through SummaryEvents,
 * which emits it and, for a final one with a history session, spawns the title generation. When no
 * proofreading mode is stored, the same set-up also starts proofreading on the summary model.
 */
#include "llm_tasks/summarization_task_setup.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/task/transcript_summarize/transcript_summarize_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key_view.hpp"
#include "engine_setup/llm_task_models.hpp"
#include "engine_setup/log_target.hpp"
#include "error/error.hpp"
#include "events/transcript_events.hpp"
#include "events/ui_event.hpp"
#include "facade/engine_slot.hpp"
#include "llm_tasks/default_session_title.hpp"
#include "llm_tasks/llm_task_front.hpp"
#include "llm_tasks/proofread_task_setup.hpp"
#include "llm_tasks/task_events.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"
#include "services/event_loop/transcriber_loop.hpp"

namespace razuvod::app::llm_tasks {
namespace {

using setup::SETUP_LOG_TARGET;

// The leases every title generation of the recording keeps while it runs: the instance and the
// summary model stay in use until the title is stored.
struct TitleLeases {
    engine::TaskAssigner instance;
    engine::TaskAssigner llm;
};

// What the new-summary callback owns.
struct SummaryEvents {
    AppHandle app;
    engine::TranscriptInstanceKey instance_key;
    engine::LLMEventSender llm;
    engine::TranscriptInstanceEventSender instance;
    std::optional<std::string> history_session_id;
    // Shared between this callback and the title jobs it spawns, so the leases last until the
    // final holder lets go, even if the callback is destroyed while a title is still being
    // written.
    std::shared_ptr<const TitleLeases> leases;
    // Passed in by the caller, so the title step can be replaced without changing the task.
    DefaultTitleGenerator generate_title;

    // Can run many times, once per new summary, so it is const and copies its members into the
    // spawned job instead of moving them.
    void operator()(engine::TranscriptSummaryV1 summary) const {
        // The event gets its own copy of the summary, because the text is moved into the title job
        // further down.
        const events::TranscriptSummaryEvent event{
            .instance_key = engine::TranscriptInstanceKeyView::from_key(instance_key),
            .summary = summary};
        // A failed event is reported to the collector and does not stop the title generation.
        if (Result<void> emitted = events::emit(app, event); !emitted) {
            engine::RazuvodEngineErrorCollector::static_collect_sync(std::move(emitted).error());
        }
        // Interim summaries end here, and so do all summaries of a restarted task, which has no
        // history session id.
        if (!summary.is_final || !history_session_id) {
            return;
        }
        // Checked before the job is spawned, so a finished instance costs a warning and no model
        // request.
        if (engine::is_finished(instance)) {
            RZ_WARN(SETUP_LOG_TARGET,
                    "Transcript instance already finished, skipping default session title "
                    "generation from final summary");
            return;
        }
        // Never waited for: the summary task goes on while the model writes the title.
        rt::spawn(
            "Generate default session title from summary task",
            [app = app, session_id = *history_session_id, text = std::move(summary.summary),
             llm = llm, leases = leases, generate_title = generate_title]() mutable {
                // The job runs once, so its captures can be moved into the call; the lambda is
                // mutable for that reason and for the reset below.
                Result<void> titled = generate_title(std::move(app), std::move(session_id),
                                                     std::move(text), std::move(llm));
                // Nobody waits for the job, so the collector is the one place its error can go.
                if (!titled) {
                    engine::RazuvodEngineErrorCollector::static_collect(std::move(titled).error());
                }
                // Lets go of the leases as soon as the title work is over, whether it succeeded or
                // failed, and not whenever the job object is destroyed.
                leases.reset();
            });
    }
};

// How long the transcriber is behind, for the summary hierarchy's merges; none when the
// transcriber's state cannot be had.
Result<std::optional<engine::TranscriberBacklog>> transcriber_backlog() {
    // Filled under the engine lock and used after it, so the slot is not held during the state
    // request.
    std::optional<engine::TranscriberEventSender> transcriber;
    {
        const auto engine = engine::RAZUVOD_ENGINE.lock();
        if (!engine) {
            return fail(Error::engine_not_initialized());
        }
        transcriber = engine->transcriber();
    }
    Result<rt::WatchReceiver<engine::TranscriberState>> state =
        engine::get_state_watch_receiver(*transcriber);
    // Not an error: the summary task can be created without a backlog, so it still starts.
    if (!state) {
        return std::nullopt;
    }
    // The function owns the receiver and reads the state anew on each call, so a merge sees the
    // waiting time of that moment and not the one from the set-up.
    return engine::TranscriberBacklog(
        [state = std::move(*state)] { return state.get().waiting_duration; });
}

}  // namespace

Result<void> setup_summarization_task(const LlmTaskContext& context,
                                      DefaultTitleGenerator generate_title) {
    // The placeholder value is never used: the disabled case returns, and otherwise the model is
    // assigned before the block ends. The block also releases the settings lock before any loop is
    // asked.
    models::AIModelType model{};
    {
        const auto settings = context.settings.lock();
        if (!settings->summarize_transcript) {
            RZ_INFO(SETUP_LOG_TARGET, "SummarizeTranscript is disabled in settings");
            return {};
        }
        model = setup::summary_model(*settings);
    }
    LlmTaskFront<engine::TranscriptSummarizeKey> front =
        RZ_TRY(begin_llm_task<engine::TranscriptSummarizeKey>(model, context));

    // From here until the registration a failure returns with nothing registered, and the front
    // and the unfinished task are dropped.
    engine::SummarySaveDirectory save_directory =
        RZ_TRY(engine::get_save_directory(context.instance));
    std::optional<engine::TranscriberBacklog> backlog = RZ_TRY(transcriber_backlog());
    std::unique_ptr<engine::TranscriptSummarizeTask> task =
        RZ_TRY(engine::TranscriptSummarizeTask::create(std::move(save_directory), front.llm,
                                                       std::move(backlog)));
    // Done before the registration, so the loop starts from what the recording already stored.
    RZ_TRY(task->restore_persisted_state(*engine::make_instance_requests(context.instance)));
    task->set_terminal_failure_callback(failure_event_callback(
        context.app, context.instance_key, events::TranscriptLlmTaskKind::Summarize, model));
    // Taken before the braced initializer: GCC does not destroy the members already built when
    // a failure returns from inside one.
    engine::TaskAssigner instance_lease = RZ_TRY(engine::get_instance_task_assigner(
        context.instance, std::optional<std::string>("InstanceTitleGenerator")));
    // Separate from the front's lease, which ends with this function; this one lives on in the
    // callback and its title jobs.
    engine::TaskAssigner llm_lease = RZ_TRY(engine::get_task_assigner(front.llm));
    auto leases = std::make_shared<const TitleLeases>(
        TitleLeases{.instance = std::move(instance_lease), .llm = std::move(llm_lease)});
    task->set_new_summary_callback(SummaryEvents{.app = context.app,
                                                 .instance_key = context.instance_key,
                                                 .llm = front.llm,
                                                 .instance = context.instance,
                                                 .history_session_id = context.history_session_id,
                                                 .leases = std::move(leases),
                                                 .generate_title = std::move(generate_title)});
    // The task is handed over last, after the restore and both callbacks, because the local
    // pointer is empty from here on.
    front.state.set_task_impl(std::move(task));
    RZ_TRY(register_llm_task(std::move(front.state), context.instance_key));
    RZ_INFO(SETUP_LOG_TARGET, "Transcript summarize task has been started successfully");

    // Counterpart of the NotSet choice in the proofreading set-up, which starts nothing in that
    // case. With a mode stored, proofreading is left to that set-up, so the two do not both start
    // a loop.
    if (context.settings.lock()->llm_proofread_transcript_model_mode.has_value()) {
        return {};
    }
    // No proofreading mode stored: the recording is proofread on the summary model.
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey> proofread_state =
        RZ_TRY(background_state<engine::TranscriptProofreadKey>(context));
    // Reuses the summary's model loop, which is already started and still leased by the front, so
    // only a new state was needed. The summary loop is registered by now, and a failure here does
    // not undo that.
    RZ_TRY(start_proofread_loop(front.llm, model, std::move(proofread_state), context));
    RZ_INFO(SETUP_LOG_TARGET,
            "Transcript proofread task has been started successfully (compat mode)");
    return {};
}

// The form without a generator, which binds the title generation that writes to the history.
Result<void> setup_summarization_task(const LlmTaskContext& context) {
    return setup_summarization_task(context, generate_default_session_title_from_summary_if_needed);
}

}  // namespace razuvod::app::llm_tasks
