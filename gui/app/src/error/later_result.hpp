#pragma once

#include <functional>
#include <utility>

#include "error/command_error.hpp"

namespace razuvod::app {

// The result of an in-place command that is known only once work the body handed elsewhere has
// ended: the body returns at once, and the call is answered when `answer` replies, on whichever
// thread ends that work. The reply is called exactly once.
template <class T>
struct LaterResult {
    using Reply = std::move_only_function<void(CommandResult<T>)>;

    std::move_only_function<void(Reply)> answer;

    // A result already known.
    static LaterResult now(CommandResult<T> result) {
        return {[result = std::move(result)](Reply reply) mutable { reply(std::move(result)); }};
    }
};

}  // namespace razuvod::app
