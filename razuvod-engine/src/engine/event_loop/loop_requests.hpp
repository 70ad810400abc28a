#pragma once

// A loop's requests, declared once. Each loop writes one list macro whose entries give, per
// request, its type name, the name of the caller's function, the answer and the arguments
// (lines joined by backslashes):
//
//     #define RZ_COUNTER_REQUESTS(X, loop)
//         /* Adds `amount` and answers the new total. */
//         X(loop, Add, add, std::int64_t, (std::int64_t, amount))
//         /* Forgets the total; answered as soon as queued. */
//         X(loop, Reset, reset, NoReply)
//
// An argument is a (type, name) pair; a type with a comma in it needs an alias. The answer is
// `void` for a request answered with success alone, and NoReply for one nobody waits for. The
// list passes `loop` through to each entry: it is what the expanding macro needs (the sender
// type for the callers, the event type for the handlers), so `X` and `loop` cannot name an
// argument, and `loop_sender` and `where` are taken by the callers' own parameters.
//
// From the list come:
// - the request types and their variant, inside the loop's event type
//   (RZ_LOOP_REQUEST_TYPES); the event also names the service for the callers' errors:
//
//       struct CounterEvent {
//           static constexpr std::string_view SERVICE = "Counter";
//           RZ_LOOP_REQUEST_TYPES(RZ_COUNTER_REQUESTS)
//           Request request;
//       };
//
// - the callers' functions: declared in the loop's header (RZ_LOOP_CALLER_DECLARATIONS) and
//   defined in its source (RZ_LOOP_CALLER_DEFINITIONS, loop_requests_definitions.hpp). Each
//   queues its request and waits for the answer; NotAvailable names the service once the loop
//   has ended;
// - the handlers' declarations inside the loop state's class (RZ_LOOP_HANDLER_DECLARATIONS);
//   the state defines them:
//
//       Result<std::int64_t> CounterState::handle(CounterEvent::Add request,
//                                                 LoopRequestContext& loop);
//       void CounterState::handle(CounterEvent::Reset request, LoopRequestContext& loop);
//
// - the dispatch in the state's accept (serve_request, loop_requests_definitions.hpp), which
//   hands each request to its handler and sends what the handler returns back as the answer.
//
// Adding a request to a loop is one entry in its list plus its handler. A loop that fronts a
// store can have the handlers written too: RZ_LOOP_STORE_OPERATIONS runs the store operation
// named like each caller. A caller that must do more than ask (log, check its arguments) gets a
// generated function of another name and wraps it.
//
// Only the event type and the declarations live in headers; the templates that build the
// callers and the dispatch are instantiated in the loop's own source file.

#include <optional>
#include <source_location>
#include <type_traits>
#include <variant>

#include "engine/event_loop/for_each_macro.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "error_stack/location.hpp"
#include "error_stack/result.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {

// The answer of a request nobody waits for: its caller succeeds once the request is queued.
struct NoReply {};

// The reply channel a request carries for its answer.
template <class Answer>
using LoopReply =
    std::conditional_t<std::is_same_v<Answer, NoReply>, NoReply, rt::OneshotSender<Result<Answer>>>;

// What the handler of a request returns: the answer, or nothing for a request nobody waits for.
template <class Answer>
using LoopHandlerResult = std::conditional_t<std::is_same_v<Answer, NoReply>, void, Result<Answer>>;

// What the caller's function of a request returns.
template <class Answer>
using LoopCallerResult = Result<std::conditional_t<std::is_same_v<Answer, NoReply>, void, Answer>>;

// What a request handler may do to its loop beyond answering.
struct LoopRequestContext {
    // The loop's leases.
    TaskAssignerCounter& counter;
    // Ready once the requester has stopped waiting for the answer; none for a request nobody
    // waits for. A handler that runs long can race its work against it.
    std::optional<rt::Source> requester_gone = std::nullopt;
    // Set by a handler to end the loop's service once its request is answered.
    bool end_loop = false;
};

// The variant of a loop's requests; the first parameter only absorbs the list's leading comma.
template <class Unused, class... Requests>
using LoopRequestVariant = std::variant<Requests...>;

}  // namespace razuvod::engine

// clang-format off
// One argument of a request as a member, as a parameter, moved into the request.
#define RZ_LOOP_MEMBER(Type_, name_) Type_ name_;
#define RZ_LOOP_PARAMETER(Type_, name_) Type_ name_,
#define RZ_LOOP_MOVED_ARGUMENT(Type_, name_) std::move(name_),

// One request type: its arguments in list order, then its reply.
#define RZ_LOOP_REQUEST_TYPE(loop_, Request_, caller_, Answer_, ...) \
    struct Request_ {                                                \
        using Answer = Answer_;                                      \
        RZ_PP_FOR_EACH(RZ_LOOP_MEMBER, __VA_ARGS__)                  \
        ::razuvod::engine::LoopReply<Answer_> reply;                 \
    };
#define RZ_LOOP_REQUEST_ALTERNATIVE(loop_, Request_, ...) , Request_

// Inside a loop's event type: the request types of `list` and `Request`, their variant.
#define RZ_LOOP_REQUEST_TYPES(list)                                                       \
    list(RZ_LOOP_REQUEST_TYPE, ~)                                                         \
    using Request =                                                                       \
        ::razuvod::engine::LoopRequestVariant<void list(RZ_LOOP_REQUEST_ALTERNATIVE, ~)>;

// The callers' functions of `list`, over the loop's sender type `Sender`.
#define RZ_LOOP_CALLER_DECLARATION(Sender_, Request_, caller_, Answer_, ...)       \
    ::razuvod::engine::LoopCallerResult<Answer_> caller_(                          \
        const Sender_& loop_sender, RZ_PP_FOR_EACH(RZ_LOOP_PARAMETER, __VA_ARGS__) \
            ::razuvod::Location where = std::source_location::current());
#define RZ_LOOP_CALLER_DECLARATIONS(list, Sender) list(RZ_LOOP_CALLER_DECLARATION, Sender)

// Inside the loop state's class: the handlers of `list`, one per request of the event type
// `Event`.
#define RZ_LOOP_HANDLER_DECLARATION(Event_, Request_, caller_, Answer_, ...)    \
    ::razuvod::engine::LoopHandlerResult<Answer_> handle(                       \
        Event_::Request_ request, ::razuvod::engine::LoopRequestContext& loop);
#define RZ_LOOP_HANDLER_DECLARATIONS(list, Event) list(RZ_LOOP_HANDLER_DECLARATION, Event)
// clang-format on
