#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/loop_handle.hpp"
#include "engine/event_loop/loop_parts.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/result.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {

// What a singleton loop calls on its state, always from the loop task:
//   accept(event, receiver, counter) handles one event; true ends the loop after it.
//   finish() finalises the state: when the last lease is released (the loop keeps serving)
//   and when the loop ends. A failure goes to the engine error collector.
template <class State, class Event>
concept SingletonEventLoopState = std::move_constructible<State> &&
    requires(State& state, Event event, rt::MailboxReceiver<Event>& receiver,
             TaskAssignerCounter& counter) {
    { state.accept(std::move(event), receiver, counter) } -> std::same_as<bool>;
    { state.finish() } -> std::same_as<Result<void>>;
};

namespace detail {

class SingletonLoopParts : public LoopParts {
  public:
    virtual Result<void> finish_state() = 0;
};

template <class Event, class State>
class TypedSingletonParts final : public TypedLoopParts<Event, State, SingletonLoopParts> {
  public:
    using TypedLoopParts<Event, State, SingletonLoopParts>::TypedLoopParts;

    Result<void> finish_state() override { return this->state_.finish(); }
};

void log_singleton_loop_initialized(std::string_view name);

// The singleton loop's control flow, until the queue is closed and drained or the state ends
// the loop; finishes the state and logs the end.
void run_singleton_loop(std::string_view name, SingletonLoopParts& parts,
                        const RazuvodEngineErrorCollector& collector);

}  // namespace detail

// The owner's handle of a service loop that lives for the life of the process (speaker
// embedding, proofreading, transcriber, retrieval, LLM, glossary database).
//
// The loop serves its queue one event at a time, in queue order. When its last lease is
// released it finalises its state and keeps serving. It ends when its queue is closed and
// drained (every sender gone), or when the state's accept says so.
class SingletonEventLoop : public detail::LoopHandle {
  public:
    // The handle and the loop's sender.
    template <class Event, class Data>
    struct Started;

    // Creates the queue of 500 events and spawns the loop task named `name`, which owns the
    // state, the receiving end and the collector copy. `data` travels with every copy of the
    // sender.
    template <class Event, class State, class Data = NoData>
    requires SingletonEventLoopState<State, Event>
    static Started<Event, Data> create(std::string name, State state,
                                       RazuvodEngineErrorCollector collector, Data data = {}) {
        rt::Mailbox<Event> mailbox(EVENT_QUEUE_CAPACITY);
        detail::log_singleton_loop_initialized(name);
        auto task = rt::spawn(name, [name, state = std::move(state),
                                     receiver = std::move(mailbox.receiver),
                                     collector = std::move(collector)]() mutable {
            detail::TypedSingletonParts<Event, State> parts(std::move(state), std::move(receiver));
            detail::run_singleton_loop(name, parts, collector);
        });
        return Started<Event, Data>{
            SingletonEventLoop(std::move(task)),
            EventSender<Event, Data>(std::move(mailbox.sender), std::move(data))};
    }

    SingletonEventLoop() = default;

  private:
    explicit SingletonEventLoop(rt::JoinHandle<void> task) : LoopHandle(std::move(task)) {}
};

template <class Event, class Data>
struct SingletonEventLoop::Started {
    SingletonEventLoop loop;
    EventSender<Event, Data> sender;
};

}  // namespace razuvod::engine
