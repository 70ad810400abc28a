#pragma once

#include <functional>

#include "commands/app_handle.hpp"
#include "engine/notification_center/notification_center.hpp"

namespace razuvod::app {

// Tells the page when a transcript instance has no task left: "transcript-instance-task-
// completed-event" with the instance's key. A failed emit is returned, which ends the observer
// and reaches the engine error collector.
class TranscriptTaskCompletionObserver final : public engine::NotificationObserver {
  public:
    explicit TranscriptTaskCompletionObserver(AppHandle app) : app_(std::move(app)) {}

    Result<void> notify(const engine::NotificationType& notification) override;

  private:
    AppHandle app_;
};

// The transcript commands' own observers, each started with an application handle: the one
// that also registers the two summarizing maps, and the one of the transcript instances. An
// empty function starts nothing.
struct TranscriptObserverStarters {
    std::function<void(AppHandle)> add_observers_for_transcript;
    std::function<void(AppHandle)> add_instance_observers;
};

// The set-up's observer step: starts the transcript commands' observers, then a
// TranscriptTaskCompletionObserver, each with its own copy of `app`. Each observer is
// subscribed before its task starts and runs until the process ends. Cannot fail.
void add_notification_observers(const AppHandle& app, const TranscriptObserverStarters& transcript);

}  // namespace razuvod::app
