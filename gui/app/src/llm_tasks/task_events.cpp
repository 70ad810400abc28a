#include "llm_tasks/task_events.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/slot_key_view.hpp"
#include "error/command_error.hpp"
#include "events/ui_event.hpp"

namespace razuvod::app::llm_tasks {

engine::TerminalFailureCallback failure_event_callback(AppHandle app,
                                                       engine::TranscriptInstanceKey instance_key,
                                                       events::TranscriptLlmTaskKind task,
                                                       models::AIModelType model) {
    return std::make_shared<const std::function<void(ErrorStack)>>(
        [app = std::move(app), instance_key, task, model](ErrorStack error) {
            const events::TranscriptLlmFailureEvent event{
                .instance_key = engine::TranscriptInstanceKeyView::from_key(instance_key),
                .failed_task = task,
                .model = model,
                .error = convert_error_stack_to_command_error(std::move(error))};
            (void)events::emit(app, event);
        });
}

engine::TranslationCallback variant_event_callback(AppHandle app,
                                                   engine::TranscriptInstanceKey instance_key,
                                                   events::TranslationStatus status) {
    return [app = std::move(app), instance_key,
            status](engine::TranscriptionTextVariant translation) {
        const events::TranscriptVariantTextAddedEvent event{
            .instance_key = engine::TranscriptInstanceKeyView::from_key(instance_key),
            .transcription_id = translation.transcription_id,
            .variant = std::move(translation.variant),
            .status = status};
        if (Result<void> emitted = events::emit(app, event); !emitted) {
            engine::RazuvodEngineErrorCollector::static_collect_sync(std::move(emitted).error());
        }
    };
}

}  // namespace razuvod::app::llm_tasks
