#include "llm_tasks/task_events.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine/error_collector.hpp"
#include "engine/slot_key_view.hpp"
#include "error/command_error.hpp"
#include "events/ui_event.hpp"

namespace razuvod::app::llm_tasks {
namespace {

// What the page says of a task whose model kept answering past its token bound: how many of
// its items kept no answer, and whether that many in a row stopped the task.
std::string answers_did_not_end(const ErrorStack& error) {
    const auto* report = downcast<engine::CutAnswersReport>(error.error());
    if (report == nullptr) {
        return "モデルの応答が上限内に終わりませんでした。";
    }
    if (report->stopped()) {
        return fmt::format(
            "モデルの応答が{}件続けて上限内に終わらなかったため、以降の処理を止めました。",
            report->items());
    }
    return fmt::format("モデルの応答が{}件で上限内に終わりませんでした。", report->items());
}

// The error the page shows: a cut answer is no fault of the program, so it is told in the
// user's words, the model's failure beneath it for the log.
ErrorStack shown_failure(ErrorStack error) {
    if (!engine::is_cut_answer(error)) {
        return error;
    }
    std::string message = answers_did_not_end(error);
    return std::move(error).add_error(Error::display_to_user(std::move(message)));
}

}  // namespace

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
                .error = convert_error_stack_to_command_error(shown_failure(std::move(error)))};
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
