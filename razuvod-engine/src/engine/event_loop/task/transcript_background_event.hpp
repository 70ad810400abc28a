#pragma once

#include <variant>

#include "engine/event_loop/event_sender.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::engine {

// The requests of the proofread, summarize and translate background-task loops.
struct TranscriptBackgroundEvent {
    // Lets the task run its last step and its final step; answered at once.
    struct Finish {
        rt::OneshotSender<Result<void>> reply;
    };
    // Aborts the task without its final step.
    struct CancelTask {};

    std::variant<Finish, CancelTask> request;

    bool is_cancel_task() const { return std::holds_alternative<CancelTask>(request); }
};

// The data that travels with every copy of a background-task loop's sender.
template <class Key>
struct TranscriptBackgroundData {
    // The key the engine stored the loop's sender under.
    Key key;
    // The transcript instance the loop serves.
    TranscriptInstanceKey instance_key;
};

template <class Key>
using TranscriptBackgroundEventSender =
    EventSender<TranscriptBackgroundEvent, TranscriptBackgroundData<Key>>;

}  // namespace razuvod::engine
