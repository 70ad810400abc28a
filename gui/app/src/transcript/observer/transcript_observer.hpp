#pragma once

// The summary notifications for the page: each start and end of a running or final summary is
// sent as its UI event and recorded in a managed flag map, which the summarising queries read.

#include <mutex>
#include <unordered_map>

#include "commands/app_handle.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "engine/slot_key.hpp"

namespace razuvod::app::transcript {

// Whether each instance is running a summary step now. Entries are set, never removed.
struct SummarizingFlags {
    std::mutex mutex;
    std::unordered_map<engine::TranscriptInstanceKey, bool> flags;

    void set(const engine::TranscriptInstanceKey& key, bool summarizing);
    // False for an instance never seen.
    bool get(const engine::TranscriptInstanceKey& key);
};

// The same for the final summary.
struct FinalSummarizingFlags : SummarizingFlags {};

// Emits the summary event first, then writes the flag; a failed emission is ignored, so
// `notify` never fails.
class TranscriptObserver final : public engine::NotificationObserver {
  public:
    TranscriptObserver(AppHandle app, std::shared_ptr<SummarizingFlags> summarizing,
                       std::shared_ptr<FinalSummarizingFlags> final_summarizing)
        : app_(std::move(app)),
          summarizing_(std::move(summarizing)),
          final_summarizing_(std::move(final_summarizing)) {}

    Result<void> notify(const engine::NotificationType& notification) override;

  private:
    AppHandle app_;
    std::shared_ptr<SummarizingFlags> summarizing_;
    std::shared_ptr<FinalSummarizingFlags> final_summarizing_;
};

// Registers the two empty flag maps as managed values and starts a TranscriptObserver.
void add_observers_for_transcript(const AppHandle& app);

}  // namespace razuvod::app::transcript
