#pragma once

#include <cstdint>
#include <functional>
#include <source_location>

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/background_llm_failure.hpp"
#include "engine/event_loop/task/shared_value.hpp"
#include "engine/event_loop/task/stored_variant_ids.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error_stack/result.hpp"
#include "lang/language.hpp"
#include "transcript_data/data/text_variant.hpp"

namespace razuvod::engine {

// A transcription's translation as the application's callbacks receive it.
struct TranscriptionTextVariant {
    std::int64_t transcription_id = 0;
    TranscriptTextVariantV1 variant;

    bool operator==(const TranscriptionTextVariant&) const = default;
};

using TranslationCallback = std::function<void(TranscriptionTextVariant)>;

// Translates a recording's transcriptions into one language while it is recorded: each
// transcription without a stored translation, in the order they were spoken, is translated by
// the model and stored as the "translate" text variant. The growing text, a restart from
// nothing and each stored translation go to the application's callbacks.
class TranscriptTranslateTask final : public TranscriptBackgroundTaskImpl<TranscriptTranslateKey> {
  public:
    // Takes a lease on the LLM loop, held for the task's life.
    static Result<TranscriptTranslateTask> create(LLMEventSender llm_sender,
                                                  Language target_language,
                                                  Location where = std::source_location::current());

    // Each replaces the callback set before. Called after a translation was stored:
    void set_new_translate_callback(TranslationCallback callback);
    // With the whole translation received so far, after each piece:
    void set_new_translate_streaming_callback(TranslationCallback callback);
    // With the empty text, when a translation starts again from nothing:
    void set_retry_translate_callback(TranslationCallback callback);
    // With the empty text, when a translation was cut by its token bound and is not stored:
    void set_failed_translate_callback(TranslationCallback callback);
    // Once, when translation fails for good.
    void set_terminal_failure_callback(TerminalFailureCallback callback);

    // Takes the translations stored for a resumed recording (their transcriptions are not
    // translated again); the texts are not used.
    void restore_completed_translations(const TranscriptionTextPairs& items);

    // Registers the translate observer, which wakes the task for a new transcription that ends
    // at or after the one being translated.
    Result<void> init(const TranscriptBackgroundEventSender<TranscriptTranslateKey>& sender,
                      const TranscriptBackgroundSharedData& shared) override;
    // One pass; a failed pass ends the task. A transcription whose translation was cut by its
    // bound fails alone (the failed callback tells it) and the pass goes on; a run of such
    // transcriptions ends the task.
    Result<bool> task(TranscriptBackgroundSharedData& shared) override;
    // One more pass, unless a terminal failure was reported.
    Result<void> final_task(TranscriptBackgroundSharedData& shared) override;

  private:
    TranscriptTranslateTask(TaskAssigner task_assigner, LLMEventSender llm_sender,
                            Language target_language);

    Result<void> run_pass(const TranscriptBackgroundSharedData& shared);
    Result<void> translate(const TranscriptBackgroundSharedData& shared,
                           const TranscriptDataV1& transcription);
    TranscriptTextVariantV1 translation_variant(std::string text) const;

    TaskAssigner llm_task_assigner_;
    LLMEventSender llm_sender_;
    Language target_language_;
    // Session seconds at which the transcription being translated ends; the observer's.
    SharedValue<double> translation_mark_{0.0};
    // The transcriptions whose translation was stored, found stored, or failed in this task.
    StoredVariantIds done_;
    TranslationCallback new_translate_callback_;
    TranslationCallback new_translate_streaming_callback_;
    TranslationCallback retry_translate_callback_;
    TranslationCallback failed_translate_callback_;
    TerminalFailureReport failures_;
};

}  // namespace razuvod::engine
