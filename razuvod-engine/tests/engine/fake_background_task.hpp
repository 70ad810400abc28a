/*
 * Stands in for a real background task: it counts the calls it gets and leaves their outcome to
 * functions supplied by the test. The counts sit in a shared record, so the test keeps them after
 * handing the task over. A count goes up before the matching script function runs, so a test that
 * sees it knows that the call has begun, not that it has ended.
 */
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "observed.hpp"

namespace razuvod::engine::testing {

// What a fake task did.
struct TaskRecord {
    int inits = 0;
    int steps = 0;
    int finals = 0;
};

// How a fake task behaves; each hook sees the number of the step (from 1).
template <class Key>
struct TaskScript {
    std::function<Result<bool>(int step, TranscriptBackgroundSharedData& shared)> step =
        [](int, TranscriptBackgroundSharedData&) -> Result<bool> { return false; };
    std::function<Result<void>(TranscriptBackgroundSharedData& shared)> final_step =
        [](TranscriptBackgroundSharedData&) -> Result<void> { return {}; };
    // The kind's observer, registered by init as the real tasks do; none when empty.
    std::function<std::unique_ptr<NotificationObserver>(const TranscriptBackgroundEventSender<Key>&,
                                                        const TranscriptBackgroundSharedData&)>
        observer{};
};

template <class Key>
class FakeTask final : public TranscriptBackgroundTaskImpl<Key> {
  public:
    FakeTask(std::shared_ptr<Observed<TaskRecord>> record, TaskScript<Key> script)
        : record_(std::move(record)), script_(std::move(script)) {}

    Result<void> init(const TranscriptBackgroundEventSender<Key>& sender,
                      const TranscriptBackgroundSharedData& shared) override {
        record_->update([](TaskRecord& r) { ++r.inits; });
        // Only this hook may be empty. The other two are called unchecked, and an empty
        // std::function throws when called.
        if (script_.observer) {
            NotificationCenter::add_observer(script_.observer(sender, shared));
        }
        return {};
    }

    Result<bool> task(TranscriptBackgroundSharedData& shared) override {
        int step = 0;
        // The number is copied out so that the script runs after the update has returned and may
        // block without holding up the record.
        record_->update([&](TaskRecord& r) { step = ++r.steps; });
        return script_.step(step, shared);
    }

    Result<void> final_task(TranscriptBackgroundSharedData& shared) override {
        record_->update([](TaskRecord& r) { ++r.finals; });
        return script_.final_step(shared);
    }

  private:
    std::shared_ptr<Observed<TaskRecord>> record_;
    TaskScript<Key> script_;
};

}  // namespace razuvod::engine::testing
