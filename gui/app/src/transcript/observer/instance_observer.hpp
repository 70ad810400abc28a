#pragma once

// The instance notifications for the history and the page: when a recording's last capture
// pipeline has gone, the session's statistics, end time and duration (the length of the audio
// its inputs captured) are brought up to date;
// when an instance loop has ended, its session is written to the history and released; the
// proofreading notifications are passed on as their UI events. The history changes are
// announced with "transcript-history-updated-event".
//
// A failure never ends the observer: it goes to the engine error collector. A session whose
// completion fails is still entered in the history and released, and after the bus dropped
// notifications for the observer, every active session that no open instance loop names is
// finished, so no session stays active for the rest of the run.

#include <cstdint>
#include <functional>

#include "commands/app_handle.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::transcript {

class TranscriptInstanceObserver final : public engine::NotificationObserver {
  public:
    // The current local time, for the sessions' end times and undated proofreading diffs.
    using Now = std::function<engine::LocalDateTime()>;

    explicit TranscriptInstanceObserver(AppHandle app, Now now = engine::LocalDateTime::now)
        : app_(std::move(app)), now_(std::move(now)) {}

    Result<void> notify(const engine::NotificationType& notification) override;
    void on_lagged(std::uint64_t missed) override;

  private:
    Result<void> handle(const engine::NotificationType& notification);
    Result<void> on_pipelines_ended(const engine::NotificationType::AudioPipelinesEnded& ended);
    Result<void> on_instance_closed(const engine::NotificationType::InstanceClosed& closed);
    Result<void> finish_unnamed_sessions();

    AppHandle app_;
    Now now_;
};

// Starts a TranscriptInstanceObserver on the notification bus.
void add_instance_observers(const AppHandle& app);

}  // namespace razuvod::app::transcript
