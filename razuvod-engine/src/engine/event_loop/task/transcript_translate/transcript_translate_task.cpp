/*
 * Works through a recording's transcriptions one at a time: a pass fetches them all from the
 * session, keeps those whose id is not yet in done_, streams each through the model and stores the
 * answer as a text variant. task and final_task both run such a pass and differ in how they settle
 * its outcome. An id enters done_ once its variant is stored or its answer was cut, so the next
 * pass goes on where the last one stopped. The application's callbacks run inside the pass, so a
 * slow one holds up the translation.
 */
#include "engine/event_loop/task/transcript_translate/transcript_translate_task.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "engine/event_loop/task/transcript_background_observers.hpp"
#include "engine/event_loop/task/transcript_translate/translation_stream.hpp"
#include "engine/notification_center/notification_center.hpp"

namespace razuvod::engine {
namespace {

// The transcription's own language when it names one, else detection by the model.
Language source_language(const TranscriptDataV1& transcription) {
    // A missing language and Unknown both become Auto, so the model is never asked to translate
    // from Unknown.
    const Language lang = transcription.lang.value_or(Language::Auto);
    return lang == Language::Unknown ? Language::Auto : lang;
}

}  // namespace

Result<TranscriptTranslateTask> TranscriptTranslateTask::create(LLMEventSender llm_sender,
                                                                Language target_language,
                                                                Location where) {
    // The lease comes first: if it is refused, the error is returned here and no task is built.
    TaskAssigner task_assigner = RZ_TRY_AT(where, get_task_assigner(llm_sender));
    return TranscriptTranslateTask(std::move(task_assigner), std::move(llm_sender),
                                   target_language);
}

TranscriptTranslateTask::TranscriptTranslateTask(TaskAssigner task_assigner,
                                                 LLMEventSender llm_sender,
                                                 Language target_language)
    : llm_task_assigner_(std::move(task_assigner)),
      llm_sender_(std::move(llm_sender)),
      target_language_(target_language) {}

void TranscriptTranslateTask::set_new_translate_callback(TranslationCallback callback) {
    new_translate_callback_ = std::move(callback);
}

void TranscriptTranslateTask::set_new_translate_streaming_callback(TranslationCallback callback) {
    new_translate_streaming_callback_ = std::move(callback);
}

void TranscriptTranslateTask::set_retry_translate_callback(TranslationCallback callback) {
    retry_translate_callback_ = std::move(callback);
}

void TranscriptTranslateTask::set_failed_translate_callback(TranslationCallback callback) {
    failed_translate_callback_ = std::move(callback);
}

void TranscriptTranslateTask::set_terminal_failure_callback(TerminalFailureCallback callback) {
    failures_.set_callback(std::move(callback));
}

void TranscriptTranslateTask::restore_completed_translations(const TranscriptionTextPairs& items) {
    done_.restore(items);
}

Result<void> TranscriptTranslateTask::init(
    const TranscriptBackgroundEventSender<TranscriptTranslateKey>& sender,
    const TranscriptBackgroundSharedData& shared) {
    // The observer is given translation_mark_, which translate() sets, so it can compare the end
    // of a new transcription with the one in work.
    NotificationCenter::add_observer(
        std::make_unique<TranscriptTranslateObserver>(shared, sender, translation_mark_));
    return {};
}

Result<bool> TranscriptTranslateTask::task(TranscriptBackgroundSharedData& shared) {
    if (auto pass = run_pass(shared); !pass) {
        return failures_.sort_step_outcome(std::unexpected(std::move(pass.error())));
    }
    // run_pass also returns success when a run of cut answers stopped it, so the report, not the
    // pass, decides whether the task ends.
    return failures_.reported();
}

Result<void> TranscriptTranslateTask::final_task(TranscriptBackgroundSharedData& shared) {
    if (!failures_.reported()) {
        // The outcome is settled in the report, so final_task itself returns success even when its
        // pass failed.
        failures_.settle_final_outcome(run_pass(shared));
    }
    return {};
}

Result<void> TranscriptTranslateTask::run_pass(const TranscriptBackgroundSharedData& shared) {
    // The list is taken once per pass; a transcription added meanwhile waits for the next pass.
    const std::vector<TranscriptDataV1> pending =
        done_.pending(RZ_TRY(shared.instance_sender->get_all_transcriptions()));
    // A translation cut by its bound fails only its own transcription, which this task does
    // not try again (a restarted task does: nothing was stored for it); the pass goes on.
    for (const TranscriptDataV1& transcription : pending) {
        Result<void> translated = translate(shared, transcription);
        if (translated) {
            failures_.item_done();
            continue;
        }
        // Any other error ends the pass at once. With 4, 5 and 6 pending and such an error at 5,
        // id 4 is done while 5 and 6 stay pending.
        if (!is_cut_answer(translated.error())) {
            return std::unexpected(std::move(translated.error()).add_caller());
        }
        // Marked before the report is asked, so the id is left out of later passes even if the
        // pass stops here.
        done_.insert(transcription.id);
        if (failures_.item_cut()) {
            // Stopped for the session: the rest stays untranslated.
            return {};
        }
    }
    return {};
}

TranscriptTextVariantV1 TranscriptTranslateTask::translation_variant(std::string text) const {
    return TranscriptTextVariantV1{.variant_type = TextVariantType::Translate,
                                   .lang = target_language_,
                                   .text = std::move(text),
                                   .model_name = std::nullopt,
                                   .model_version = std::nullopt};
}

Result<void> TranscriptTranslateTask::translate(const TranscriptBackgroundSharedData& shared,
                                                const TranscriptDataV1& transcription) {
    const std::int64_t id = transcription.id;
    if (!transcription.transcript.empty()) {
        // Set before the model starts, so the observer has it during the whole translation. If the
        // last entry ends at 42.5, a new transcription ending at 42.5 or later wakes the task. An
        // empty transcript leaves the earlier mark in place.
        translation_mark_.set(transcription.transcript.back().global_end);
    }
    // Capturing by reference is sound because translate_streaming calls these only before it
    // returns.
    const TranslationStreamCallbacks callbacks{
        .on_partial =
            [&](const std::string& partial) {
                if (new_translate_streaming_callback_) {
                    new_translate_streaming_callback_({id, translation_variant(partial)});
                }
            },
        .on_reset =
            [&] {
                if (retry_translate_callback_) {
                    retry_translate_callback_({id, translation_variant("")});
                }
            },
    };
    Result<std::string> translated =
        translate_streaming(llm_sender_, transcription.manuscript_text(),
                            source_language(transcription), target_language_, callbacks);
    // This has to look at the result before RZ_TRY below moves it out. Errors other than a cut
    // answer go up without a callback.
    if (!translated && is_cut_answer(translated.error()) && failed_translate_callback_) {
        // The text streamed so far is taken back.
        failed_translate_callback_({id, translation_variant("")});
    }
    std::string translation = RZ_TRY(std::move(translated));

    TranscriptTextVariantV1 variant = translation_variant(std::move(translation));
    // Storing comes before marking and announcing: if it fails, the id stays pending and the
    // callback never tells of a translation that was not stored.
    RZ_TRY(shared.instance_sender->add_transcription_text_variant(id, variant));
    done_.insert(id);
    if (new_translate_callback_) {
        new_translate_callback_({id, std::move(variant)});
    }
    return {};
}

}  // namespace razuvod::engine
