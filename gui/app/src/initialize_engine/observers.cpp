/*
 * Turns the engine's notice that an instance has completed its tasks into a page event, and starts
 * the observers that listen for notifications.
 */
#include "initialize_engine/observers.hpp"

#include <memory>

#include "engine/slot_key_view.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "events/ui_event.hpp"

namespace razuvod::app {

Result<void> TranscriptTaskCompletionObserver::notify(
    const engine::NotificationType& notification) {
    // Other kinds of notification give null here and count as success, since a returned error
    // would end this observer.
    const auto* completed = notification.get_if<engine::NotificationType::InstanceTasksCompleted>();
    if (completed == nullptr) {
        return {};
    }
    RZ_TRY(events::emit(app_,
                        events::TranscriptInstanceTaskCompletedEvent{
                            engine::TranscriptInstanceKeyView::from_key(completed->instance_key)}));
    return {};
}

void add_notification_observers(const AppHandle& app,
                                const TranscriptObserverStarters& transcript) {
    // Calling an empty std::function throws std::bad_function_call, so each starter is tested
    // first.
    if (transcript.add_observers_for_transcript) {
        transcript.add_observers_for_transcript(app);
    }
    if (transcript.add_instance_observers) {
        transcript.add_instance_observers(app);
    }
    engine::NotificationCenter::add_observer(
        std::make_unique<TranscriptTaskCompletionObserver>(app));
}

}  // namespace razuvod::app
