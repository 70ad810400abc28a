#pragma once

#include <concepts>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_parts.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {

// What a background-task loop calls on its state:
//   init(sender) once, before the loop task starts, with a copy of the loop's own sender;
//   spawn_background_task() when the loop starts: starts the task the loop owns;
//   accept(event, receiver, counter) for an event other than a cancel request while the task
//     runs; true ends the loop's service;
//   request_finish() tells the task to run its last steps and end.
// The event says whether it is a cancel request (is_cancel_task()).
template <class State, class Event, class Data>
concept BackgroundTaskEventLoopState = std::move_constructible<State> &&
    requires(State& state, const EventSender<Event, Data>& sender, Event event,
             const Event& request, rt::MailboxReceiver<Event>& receiver,
             TaskAssignerCounter& counter) {
    { state.init(sender) } -> std::same_as<Result<void>>;
    { state.spawn_background_task() } -> std::same_as<Result<rt::JoinHandle<void>>>;
    { state.accept(std::move(event), receiver, counter) } -> std::same_as<bool>;
    { state.request_finish() } -> std::same_as<void>;
    { request.is_cancel_task() } -> std::same_as<bool>;
};

namespace detail {

// How the loop dealt with the event in hand.
enum class Handled {
    CancelTask,      // a cancel request: the loop aborts the task
    LeaveMainPhase,  // the state's accept ended the loop's service
    KeepServing,     // the state's accept handled it
    Dropped,         // dropped unanswered (the loop no longer serves)
};

class BackgroundLoopParts : public LoopParts {
  public:
    virtual Result<rt::JoinHandle<void>> spawn_background_task() = 0;
    // Takes the event in hand; while `serving`, an event other than a cancel request goes to
    // the state, otherwise it is dropped.
    virtual Handled handle_taken(bool serving) = 0;
    virtual void request_finish() = 0;
};

template <class Event, class State>
class TypedBackgroundParts final : public TypedLoopParts<Event, State, BackgroundLoopParts> {
  public:
    using TypedLoopParts<Event, State, BackgroundLoopParts>::TypedLoopParts;

    Result<rt::JoinHandle<void>> spawn_background_task() override {
        return this->state_.spawn_background_task();
    }

    Handled handle_taken(bool serving) override {
        Event event = this->take_event();
        if (event.is_cancel_task()) {
            return Handled::CancelTask;
        }
        if (!serving) {
            return Handled::Dropped;
        }
        return this->state_.accept(std::move(event), this->receiver_, this->counter_)
                   ? Handled::LeaveMainPhase
                   : Handled::KeepServing;
    }

    void request_finish() override { this->state_.request_finish(); }
};

// The background-task loop's control flow: starts the task, serves until a finish or cancel
// request, the task's end, the queue's closing or a zero lease count, then waits for the task
// unless the queue is closed. Ends with the task's start failure, or with the task's fault when
// it broke while the loop still served; otherwise with success.
Result<void> run_background_loop(std::string_view name, BackgroundLoopParts& parts,
                                 const RazuvodEngineErrorCollector& collector);

}  // namespace detail

// The owner's handle of a loop that owns one long-lived background task (the proofread,
// summarize and translate tasks of a transcript instance).
//
// The loop starts its task when it starts and then only waits: for a finish request (the task
// runs its last steps; answered at once), a cancel request (the task is aborted at its next
// wait), the task's end, the closing of its queue or its last lease. It then stops serving and
// waits for the task to end, still aborting it on a cancel request, unless its queue is closed:
// then it ends at once and leaves the task to end by itself.
class BackgroundTaskEventLoop {
  public:
    template <class Event, class Data>
    struct Started;

    // Creates the queue of 500 events and the sender, and runs the state's init with a copy of
    // the sender. When init fails, everything is released and its error returned; no task is
    // spawned. Otherwise spawns the loop task named `name`.
    template <class Event, class State, class Data>
    requires BackgroundTaskEventLoopState<State, Event, Data>
    static Result<Started<Event, Data>> create(std::string name, State state, Data data,
                                               RazuvodEngineErrorCollector collector,
                                               Location where = std::source_location::current()) {
        rt::Mailbox<Event> mailbox(EVENT_QUEUE_CAPACITY);
        EventSender<Event, Data> sender(std::move(mailbox.sender), std::move(data));
        RZ_TRY_AT(where, state.init(sender));
        auto task = rt::spawn(name, [name, state = std::move(state),
                                     receiver = std::move(mailbox.receiver),
                                     collector = std::move(collector)]() mutable {
            detail::TypedBackgroundParts<Event, State> parts(std::move(state), std::move(receiver));
            return detail::run_background_loop(name, parts, collector);
        });
        return Started<Event, Data>{BackgroundTaskEventLoop(std::move(task)), std::move(sender)};
    }

    BackgroundTaskEventLoop() = default;

    // Waits for the loop task and empties the handle; succeeds at once when there is none. A
    // loop task that ended by an unrecoverable fault or was cancelled gives the runtime's join
    // error; otherwise the loop's own result.
    Result<void> join(Location where = std::source_location::current());

    bool is_finished() const { return !task_.valid() || task_.is_finished(); }

  private:
    explicit BackgroundTaskEventLoop(rt::JoinHandle<Result<void>> task) : task_(std::move(task)) {}

    rt::JoinHandle<Result<void>> task_;
};

template <class Event, class Data>
struct BackgroundTaskEventLoop::Started {
    BackgroundTaskEventLoop loop;
    EventSender<Event, Data> sender;
};

}  // namespace razuvod::engine
