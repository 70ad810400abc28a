#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <utility>
#include <variant>

#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/oneshot.hpp"
#include "transcribe/instance/transcript_instance.hpp"

namespace razuvod::engine {

// The requests of a transcript-instance loop. The store's requests arrive with the transcript
// store; the engine needs the close request.
struct TranscriptInstanceEvent {
    // Answers success, then the loop finishes.
    struct Close {
        rt::OneshotSender<Result<void>> reply;
    };

    std::variant<Close> request;
};

// The data that travels with every copy of an instance loop's sender.
struct TranscriptInstanceEventData {
    TranscriptInstanceKey key;
    // Taken on the callers' side around a summary save; a new lock per loop.
    std::shared_ptr<std::mutex> summary_save_lock;
};

using TranscriptInstanceEventSender =
    InstanceEventSender<TranscriptInstanceEvent, TranscriptInstanceEventData>;

// A transcript-instance loop's state: owns the instance. A count of 0 leases never finishes
// the loop; it ends when asked to close or when its queue closes.
class TranscriptInstanceEventLoopState {
  public:
    static TranscriptInstanceEventLoopState create(TranscriptInstance instance,
                                                   TranscriptInstanceKey key) {
        return TranscriptInstanceEventLoopState(std::move(instance), key);
    }

    Result<void> init(const TranscriptInstanceEventSender& /*sender*/) { return {}; }
    bool accept(TranscriptInstanceEvent event, rt::MailboxReceiver<TranscriptInstanceEvent>&,
                TaskAssignerCounter& counter);
    bool on_task_assigner_counter_changed(TaskAssignerCounter& /*counter*/) { return false; }
    rt::JoinHandle<void> finish();

  private:
    TranscriptInstanceEventLoopState(TranscriptInstance instance, TranscriptInstanceKey key)
        : instance_(std::move(instance)), key_(key) {}

    TranscriptInstance instance_;
    TranscriptInstanceKey key_;
};

// Asks the instance loop to close and waits for its answer. Fails with NotAvailable
// ("TranscriptInstance") when the loop has ended.
Result<void> close(const TranscriptInstanceEventSender& sender,
                   Location where = std::source_location::current());

}  // namespace razuvod::engine
