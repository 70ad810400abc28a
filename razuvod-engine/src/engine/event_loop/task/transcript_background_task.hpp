#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <string_view>

#include "engine/event_loop/task/transcript_background_event.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance_requests.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {

// The three kinds of background task of a transcript instance, by key type: the loop's name
// (in its log lines and as the service name of NotAvailable) and the task's interval.
template <class Key>
struct BackgroundTaskKind;

template <>
struct BackgroundTaskKind<TranscriptProofreadKey> {
    static constexpr std::string_view NAME = "TranscriptProofread";
    static constexpr std::chrono::seconds INTERVAL{300};
};
template <>
struct BackgroundTaskKind<TranscriptSummarizeKey> {
    static constexpr std::string_view NAME = "TranscriptSummarize";
    static constexpr std::chrono::seconds INTERVAL{90};
};
template <>
struct BackgroundTaskKind<TranscriptTranslateKey> {
    static constexpr std::string_view NAME = "TranscriptTranslate";
    static constexpr std::chrono::seconds INTERVAL{300};
};

// What a background-task loop, its task and the kind's observer share. Every holder has its
// own copy; the copies share the channels.
struct TranscriptBackgroundSharedData {
    // The transcript instance the task works on.
    SharedInstanceRequests instance_sender;
    // Raised by the instance when post-processing of the recording is requested.
    SignalReceiver postprocess_receiver;
    // Set by the loop: the task runs its last steps and ends.
    rt::WatchSender<bool> finish_sender;
    rt::WatchReceiver<bool> finish_receiver;
    // Written by the kind's observer when new text may need work.
    SignalSender wake_sender;
    SignalReceiver wake_receiver;
    // The time of the task's timer and of the observers' instants.
    const rt::Clock* clock;
};

// One kind's post-processing work, run by the loop's background task. Each operation has the
// implementation to itself.
template <class Key>
class TranscriptBackgroundTaskImpl {
  public:
    virtual ~TranscriptBackgroundTaskImpl() = default;

    // Once, when the loop is created: registers the kind's observer with its own copies of
    // the loop's sender and of the shared data.
    virtual Result<void> init(const TranscriptBackgroundEventSender<Key>& sender,
                              const TranscriptBackgroundSharedData& shared) = 0;
    // One incremental step; true when no periodic work remains.
    virtual Result<bool> task(TranscriptBackgroundSharedData& shared) = 0;
    // The last step at the end of the recording; may do nothing.
    virtual Result<void> final_task(TranscriptBackgroundSharedData& shared) = 0;
};

// The state of one background-task loop: the shared data, a lease on the transcript instance
// ("TranscriptBackgroundTask", returned when the state is released) and the task's
// implementation, which the set-up code stores before the loop is created.
//
// The background task wakes on its interval (counted from the start of each wake), on the wake
// signal, the finish flag or the instance's post-process signal, and runs one step per wake;
// several writes before it looks are one wake. After a finish or post-process signal, a step
// that reports no periodic work left, or a failed step, it runs the final step and ends.
// Failures go to the engine error collector, except those of a loop the task needed that is
// gone (is_loop_gone), which are dropped.
template <class Key>
class TranscriptBackgroundEventLoopState {
  public:
    using Sender = TranscriptBackgroundEventSender<Key>;
    using TaskImpl = TranscriptBackgroundTaskImpl<Key>;

    // Creates the finish flag and the wake signal and takes the lease on the instance; a
    // failed lease request is returned. Time comes from `clock`.
    static Result<TranscriptBackgroundEventLoopState> create(
        SharedInstanceRequests instance_sender, SignalReceiver postprocess_receiver,
        const rt::Clock& clock = rt::real_clock(),
        Location where = std::source_location::current());

    void set_task_impl(std::unique_ptr<TaskImpl> task_impl) { task_impl_ = std::move(task_impl); }

    const TranscriptBackgroundSharedData& shared() const { return shared_; }

    // The loop's side. init fails with NotInitialized("TaskImpl") when no implementation was
    // stored, otherwise runs the implementation's init.
    Result<void> init(const Sender& sender);
    Result<rt::JoinHandle<void>> spawn_background_task(
        Location where = std::source_location::current());
    // A finish request: sets the finish flag and answers success at once.
    bool accept(TranscriptBackgroundEvent event,
                rt::MailboxReceiver<TranscriptBackgroundEvent>& receiver,
                TaskAssignerCounter& counter);
    void request_finish();

  private:
    TranscriptBackgroundEventLoopState(TranscriptBackgroundSharedData shared,
                                       TaskAssigner task_assigner)
        : shared_(std::move(shared)), task_assigner_(std::move(task_assigner)) {}

    TranscriptBackgroundSharedData shared_;
    TaskAssigner task_assigner_;
    std::unique_ptr<TaskImpl> task_impl_;
};

extern template class TranscriptBackgroundEventLoopState<TranscriptProofreadKey>;
extern template class TranscriptBackgroundEventLoopState<TranscriptSummarizeKey>;
extern template class TranscriptBackgroundEventLoopState<TranscriptTranslateKey>;

// Whether a failed request only means that the loop asked has ended (NotAvailable) or no
// longer serves (it dropped the reply), as a closed session's loop does.
bool is_loop_gone(const ErrorStack& error);

// Requests on a background-task loop's sender. A loop that has ended fails them with
// NotAvailable naming the kind's loop.
//
// Aborts the task at its next wait, without its final step; does not wait for an answer.
template <class Key>
Result<void> cancel_task(const TranscriptBackgroundEventSender<Key>& sender,
                         Location where = std::source_location::current());
// Lets the task run one last step and its final step. The answer means the request was taken,
// not that the task has finished; a loop that has stopped serving drops it unanswered.
template <class Key>
Result<void> finish(const TranscriptBackgroundEventSender<Key>& sender,
                    Location where = std::source_location::current());

}  // namespace razuvod::engine
