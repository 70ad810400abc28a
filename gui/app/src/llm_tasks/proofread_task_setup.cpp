/*
 * Chooses the proofreading model from the settings, prepares that model's loop and starts a
 * proofreading task on it. The choice comes first, so settings that want no task end the set-up
 * before the engine is asked for anything. The second half, start_proofread_loop, is separate
 * because the summary set-up calls it with a loop it has already started. It completes the task
 * with glossary, stored results and failure callback before registering it, since registration
 * starts the loop.
 */
#include "llm_tasks/proofread_task_setup.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/event_loop/task/transcript_proofread/transcript_proofread_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine_setup/llm_task_models.hpp"
#include "engine_setup/log_target.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "llm_tasks/llm_task_front.hpp"
#include "llm_tasks/task_events.hpp"
#include "log/log.hpp"

namespace razuvod::app::llm_tasks {
namespace {

using setup::ProofreadChoice;
using setup::SETUP_LOG_TARGET;

// The model proofreading runs on, or none when the settings want no task (logged as they say);
// an invalid model is the failure.
Result<std::optional<setup::ProofreadModel>> choose_model(ManagedSettings& settings) {
    // The lock is a temporary and ends with this statement; the switch works on the returned
    // choice alone.
    const setup::ProofreadModel chosen = setup::proofread_model(*settings.lock());
    switch (chosen.choice) {
        case ProofreadChoice::NotSet:
            // The summary set-up proofreads on its own model then.
            return std::nullopt;
        case ProofreadChoice::Disabled:
            RZ_INFO(SETUP_LOG_TARGET, "ProofreadTranscript is disabled in settings");
            return std::nullopt;
        case ProofreadChoice::SummarizeOff:
            RZ_INFO(SETUP_LOG_TARGET,
                    "Transcript proofread is disabled effectively because summarize is OFF (same "
                    "as summarize)");
            return std::nullopt;
        // Unlike the cases above this is an error, so the caller can tell a wrong model from
        // proofreading that is not wanted.
        case ProofreadChoice::InvalidModel:
            RZ_ERROR(SETUP_LOG_TARGET, "Invalid proofread model (not a language model): {}",
                     models::ai_model_type_name(*chosen.model));
            return fail(
                Error::display_to_user("校正用モデルの指定が不正です（言語モデルではありません）"));
        // Both carry a model and go on to the same set-up; they differ only in the closing log
        // line.
        case ProofreadChoice::SameAsSummarize:
        case ProofreadChoice::Enabled:
            break;
    }
    return chosen;
}

// No glossary is a valid answer and comes back as a success holding nothing; the failure is kept
// for an empty engine slot. The slot is unlocked again on return, before the task is built.
Result<std::optional<engine::GlossaryDatabaseEventSender>> glossary_database() {
    const auto engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return fail(Error::engine_not_initialized());
    }
    return engine->glossary_database();
}

}  // namespace

Result<void> start_proofread_loop(
    const engine::LLMEventSender& llm, models::AIModelType model,
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey> state,
    const LlmTaskContext& context) {
    std::optional<engine::GlossaryDatabaseEventSender> glossary = RZ_TRY(glossary_database());
    // A copy made under a short settings lock, so the task keeps these ids even when the settings
    // change later.
    std::vector<std::int64_t> group_ids = context.settings.lock()->glossary_term_group_ids;
    // Logged before the next statement moves both the glossary and the ids away. Ids 3 and 7
    // appear as "[3, 7]", and no ids as "[]".
    RZ_INFO(SETUP_LOG_TARGET,
            log::Fields{{"glossary_ids", fmt::format("[{}]", fmt::join(group_ids, ", "))}},
            "Glossary database status: {}", glossary.has_value());
    engine::TranscriptProofreadTask task = RZ_TRY(
        engine::TranscriptProofreadTask::create(llm, std::move(glossary), std::move(group_ids)));
    // Must come before the registration: once the loop runs, texts that are already proofread have
    // to be known as done, or a restart would proofread them again.
    task.restore_completed_proofreads(RZ_TRY(engine::get_all_transcription_text_variants_latest(
        context.instance, engine::TextVariantType::Proofread)));
    // Ties a final failure to this instance, this kind of task and this model, so the event tells
    // which model failed.
    task.set_terminal_failure_callback(failure_event_callback(
        context.app, context.instance_key, events::TranscriptLlmTaskKind::Proofread, model));
    // The task was built as a local value and moves to the heap here, after its last change; the
    // state then owns it.
    state.set_task_impl(std::make_unique<engine::TranscriptProofreadTask>(std::move(task)));
    RZ_TRY(register_llm_task(std::move(state), context.instance_key));
    return {};
}

Result<void> setup_proofread_task(const LlmTaskContext& context) {
    // Three outcomes: an error is passed on, an empty value ends the set-up as a success, and
    // otherwise the model is filled in, which the dereference below relies on.
    const std::optional<setup::ProofreadModel> chosen = RZ_TRY(choose_model(context.settings));
    if (!chosen) {
        return {};
    }
    const models::AIModelType model = *chosen->model;
    LlmTaskFront<engine::TranscriptProofreadKey> front =
        RZ_TRY(begin_llm_task<engine::TranscriptProofreadKey>(model, context));
    // Only the state is moved out of the front. Its lease stays in this function until the return,
    // which covers the time until the task's loop is registered.
    RZ_TRY(start_proofread_loop(front.llm, model, std::move(front.state), context));
    if (chosen->choice == ProofreadChoice::Enabled) {
        RZ_INFO(SETUP_LOG_TARGET,
                "Transcript proofread task has been started successfully (Enabled: {})",
                models::ai_model_type_name(model));
    } else {
        RZ_INFO(SETUP_LOG_TARGET,
                "Transcript proofread task has been started successfully (same as summarize)");
    }
    return {};
}

}  // namespace razuvod::app::llm_tasks
