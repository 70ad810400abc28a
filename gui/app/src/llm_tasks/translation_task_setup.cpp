/*
 * Prepares the translation of one recording and hands it over for running. The settings come first
 * and can end the set-up before anything is taken. After that, begin_llm_task gives a front: its
 * `llm` is what the task is created on, and its `state` ends up owning the task. Stored
 * translations and callbacks go into the task before it moves into the state, and registration
 * under the instance key comes last.
 */
#include "llm_tasks/translation_task_setup.hpp"

#include <memory>
#include <utility>

#include "engine/event_loop/task/transcript_translate/transcript_translate_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine_setup/llm_task_models.hpp"
#include "engine_setup/log_target.hpp"
#include "lang/language.hpp"
#include "llm_tasks/llm_task_front.hpp"
#include "llm_tasks/task_events.hpp"
#include "log/log.hpp"

namespace razuvod::app::llm_tasks {

Result<void> setup_translation_task(const LlmTaskContext& context) {
    models::AIModelType model{};
    {
        // The guard lives only in this block, so the settings are unlocked again before
        // begin_llm_task runs and before they are locked a second time below.
        const auto settings = context.settings.lock();
        if (!settings->translate_transcript) {
            return {};
        }
        model = setup::translation_model(*settings);
    }
    LlmTaskFront<engine::TranscriptTranslateKey> front =
        RZ_TRY(begin_llm_task<engine::TranscriptTranslateKey>(model, context));

    // This guard is a temporary that goes at the semicolon. The language is the one set at this
    // moment, which may be newer than the settings `model` was chosen from.
    const engine::Language target = context.settings.lock()->translate_transcript_to_language;
    engine::TranscriptTranslateTask task =
        RZ_TRY(engine::TranscriptTranslateTask::create(front.llm, target));
    // Variants keep their language in the database's text form; only translations into the
    // target count as done.
    task.restore_completed_translations(
        RZ_TRY(engine::get_all_transcription_text_variants_by_lang_latest(
            context.instance, engine::TextVariantType::Translate, engine::to_sql(target))));
    using events::TranslationStatus;
    task.set_new_translate_callback(
        variant_event_callback(context.app, context.instance_key, TranslationStatus::Final));
    task.set_new_translate_streaming_callback(
        variant_event_callback(context.app, context.instance_key, TranslationStatus::Streaming));
    task.set_retry_translate_callback(
        variant_event_callback(context.app, context.instance_key, TranslationStatus::Reset));
    task.set_failed_translate_callback(
        variant_event_callback(context.app, context.instance_key, TranslationStatus::Error));
    task.set_terminal_failure_callback(failure_event_callback(
        context.app, context.instance_key, events::TranscriptLlmTaskKind::Translate, model));
    // The task moves to the heap here and `task` is spent, so anything to be set on it has to come
    // earlier.
    front.state.set_task_impl(std::make_unique<engine::TranscriptTranslateTask>(std::move(task)));
    RZ_TRY(register_llm_task(std::move(front.state), context.instance_key));
    RZ_INFO(setup::SETUP_LOG_TARGET, "Transcript translate task has been started successfully");
    return {};
}

}  // namespace razuvod::app::llm_tasks
