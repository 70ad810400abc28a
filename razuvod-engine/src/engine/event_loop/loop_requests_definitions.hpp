#pragma once

// The definitions that a loop's request list (loop_requests.hpp) derives: the callers'
// functions and the dispatch to the state's handlers. Included only by the loop's own source
// file, so each loop's templates are instantiated once.

#include <source_location>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/event_loop/loop_requests.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

namespace detail {

// Queues the request that `make_request` builds around its reply channel on the loop of
// `sender` and waits for the answer; a request nobody waits for succeeds once queued.
template <class Request, class Sender, class MakeRequest>
LoopCallerResult<typename Request::Answer> call_loop(const Sender& sender,
                                                     MakeRequest&& make_request, Location where) {
    using Event = typename Sender::EventType;
    using Answer = typename Request::Answer;
    if constexpr (std::is_same_v<Answer, NoReply>) {
        return sender.send(Event{make_request(NoReply{})}, Event::SERVICE, where);
    } else {
        return sender.template request<Answer>(
            Event::SERVICE,
            [&](LoopReply<Answer> reply) { return Event{make_request(std::move(reply))}; }, where);
    }
}

}  // namespace detail

// Hands the event's request to `handle(request, context)` and sends what the handler returns
// back as the answer; true when the handler ended the loop's service. A requester that stopped
// waiting is no concern of the loop's.
template <class Event, class Handle>
bool serve_request(Event&& event, TaskAssignerCounter& counter, Handle&& handle) {
    LoopRequestContext context{counter};
    std::visit(
        [&](auto& request) {
            using Answer = typename std::decay_t<decltype(request)>::Answer;
            if constexpr (std::is_same_v<Answer, NoReply>) {
                handle(std::move(request), context);
            } else {
                // Taken out first, so the handler can watch for its requester leaving.
                LoopReply<Answer> reply = std::move(request.reply);
                context.requester_gone = reply.when_closed();
                static_cast<void>(reply.send(handle(std::move(request), context)));
            }
        },
        event.request);
    return context.end_loop;
}

}  // namespace razuvod::engine

// The callers' functions of `list`, over the loop's sender type `Sender`, as declared by
// RZ_LOOP_CALLER_DECLARATIONS.
// clang-format off
#define RZ_LOOP_CALLER_DEFINITION(Sender_, Request_, caller_, Answer_, ...)                \
    ::razuvod::engine::LoopCallerResult<Answer_> caller_(                                  \
        const Sender_& loop_sender, RZ_PP_FOR_EACH(RZ_LOOP_PARAMETER, __VA_ARGS__)         \
            ::razuvod::Location where) {                                                   \
        return ::razuvod::engine::detail::call_loop<Sender_::EventType::Request_>(         \
            loop_sender,                                                                   \
            [&](auto reply) {                                                              \
                return Sender_::EventType::Request_{                                       \
                    RZ_PP_FOR_EACH(RZ_LOOP_MOVED_ARGUMENT, __VA_ARGS__) std::move(reply)}; \
            },                                                                             \
            where);                                                                        \
    }
#define RZ_LOOP_CALLER_DEFINITIONS(list, Sender) list(RZ_LOOP_CALLER_DEFINITION, Sender)

// Handlers for a loop that fronts a store: expanded inside a struct with a member `store`, one
// call operator per request of the event type `Event` that runs the store's operation named
// like the request's caller, with the request's arguments in list order.
#define RZ_LOOP_STORE_ARGUMENT(Type_, name_) request.name_,
#define RZ_LOOP_STORE_OPERATION(Event_, Request_, operation_, Answer_, ...) \
    ::razuvod::Result<Answer_> operator()(                                  \
        [[maybe_unused]] const Event_::Request_& request,                   \
        ::razuvod::engine::LoopRequestContext&) const {                     \
        return store.operation_(                                            \
            RZ_PP_FOR_EACH(RZ_LOOP_STORE_ARGUMENT, __VA_ARGS__)             \
            std::source_location::current());                               \
    }
#define RZ_LOOP_STORE_OPERATIONS(list, Event) list(RZ_LOOP_STORE_OPERATION, Event)
// clang-format on
