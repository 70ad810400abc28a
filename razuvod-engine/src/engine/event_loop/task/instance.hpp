#pragma once

#include <concepts>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_handle.hpp"
#include "engine/event_loop/loop_parts.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_error.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {

// What an instance loop calls on its state:
//   init(sender) once, before the loop task starts, with a copy of the loop's own sender;
//   accept(event, receiver, counter) handles one event; true starts finishing;
//   finish() spawns the state's finishing task and returns its join handle.
// Two hooks are optional:
//   bool on_task_assigner_counter_changed(counter): runs at each change of the lease count and
//     answers whether a count of 0 may finish the loop; without it, it may.
//   on_force_cancel_event(event): sees each event that arrives while the loop finishes, before
//     it is dropped unanswered; without it, such events are only dropped.
template <class State, class Event, class Data>
concept InstanceEventLoopState = std::move_constructible<State> &&
    requires(State& state, const InstanceEventSender<Event, Data>& sender, Event event,
             rt::MailboxReceiver<Event>& receiver, TaskAssignerCounter& counter) {
    { state.init(sender) } -> std::same_as<Result<void>>;
    { state.accept(std::move(event), receiver, counter) } -> std::same_as<bool>;
    { state.finish().when_finished() } -> std::same_as<rt::Source>;
};

namespace detail {

class InstanceLoopParts : public LoopParts {
  public:
    // Runs the state's hook; whether a count of 0 may finish the loop.
    virtual bool lease_count_changed() = 0;
    virtual void start_finishing() = 0;
    virtual rt::Source finishing_done() const = 0;
    // Shows the event in hand to the state's hook and drops it unanswered.
    virtual void force_cancel_taken() = 0;
    // The finishing task's join failure, if it panicked or was cancelled.
    virtual std::optional<rt::JoinError> join_finishing() = 0;
};

template <class Event, class State>
class TypedInstanceParts final : public TypedLoopParts<Event, State, InstanceLoopParts> {
    using Base = TypedLoopParts<Event, State, InstanceLoopParts>;
    using FinishingTask = decltype(std::declval<State&>().finish());

  public:
    using Base::Base;

    bool lease_count_changed() override {
        if constexpr (requires { this->state_.on_task_assigner_counter_changed(this->counter_); }) {
            return this->state_.on_task_assigner_counter_changed(this->counter_);
        } else {
            return true;
        }
    }

    void start_finishing() override { finishing_.emplace(this->state_.finish()); }

    rt::Source finishing_done() const override { return finishing_->when_finished(); }

    void force_cancel_taken() override {
        Event event = this->take_event();
        if constexpr (requires { this->state_.on_force_cancel_event(event); }) {
            this->state_.on_force_cancel_event(event);
        }
    }

    std::optional<rt::JoinError> join_finishing() override {
        auto joined = finishing_->join();
        finishing_.reset();
        if (!joined) {
            return std::move(joined.error());
        }
        return std::nullopt;
    }

  private:
    std::optional<FinishingTask> finishing_;
};

void log_instance_loop_initialized(std::string_view name);

// The instance loop's control flow: serves until finishing, starts the state's finishing task,
// drops what arrives meanwhile, and reports a failed finishing task to the collector.
void run_instance_loop(std::string_view name, InstanceLoopParts& parts,
                       const RazuvodEngineErrorCollector& collector);

}  // namespace detail

// The owner's handle of a loop for one transcript instance or audio pipeline.
//
// The loop serves its queue until the state's accept says so, the queue is closed, or the
// last lease is released and the state allows that to finish it. It then runs the state's
// finishing task; events arriving meanwhile are dropped unanswered. No event is handled after
// the loop has ended: later sends fail with NotAvailable.
class InstanceEventLoop : public detail::LoopHandle {
  public:
    // The handle and the loop's sender.
    template <class Event, class Data>
    struct Started;

    // Creates the queue of 500 events and the sender, and runs the state's init with a copy of
    // the sender. When init fails, everything is released and its error returned; no task is
    // spawned. Otherwise spawns the loop task named `name`.
    template <class Event, class State, class Data>
    requires InstanceEventLoopState<State, Event, Data>
    static Result<Started<Event, Data>> create(std::string name, State state, Data data,
                                               RazuvodEngineErrorCollector collector,
                                               Location where = std::source_location::current()) {
        rt::Mailbox<Event> mailbox(EVENT_QUEUE_CAPACITY);
        InstanceEventSender<Event, Data> sender(std::move(mailbox.sender), std::move(data));
        RZ_TRY_AT(where, state.init(sender));
        detail::log_instance_loop_initialized(name);
        auto task = rt::spawn(name, [name, state = std::move(state),
                                     receiver = std::move(mailbox.receiver),
                                     collector = std::move(collector)]() mutable {
            detail::TypedInstanceParts<Event, State> parts(std::move(state), std::move(receiver));
            detail::run_instance_loop(name, parts, collector);
        });
        return Started<Event, Data>{InstanceEventLoop(std::move(task)), std::move(sender)};
    }

    InstanceEventLoop() = default;

  private:
    explicit InstanceEventLoop(rt::JoinHandle<void> task) : LoopHandle(std::move(task)) {}
};

template <class Event, class Data>
struct InstanceEventLoop::Started {
    InstanceEventLoop loop;
    InstanceEventSender<Event, Data> sender;
};

}  // namespace razuvod::engine
