/*
 * Builds the error a stage returns when its send finds the next stage gone, located at the
 * caller's `where`.
 */
#include "audio/chain/stage_loops.hpp"

#include <string>

#include "error/engine_error.hpp"
#include "runtime/channel_error.hpp"

namespace razuvod::engine::detail {

ErrorStack channel_send_error(Location where) {
    std::string text = "Send error ";
    text += rt::SendError<int>::text();
    return ErrorStack::create(EngineError::send(std::move(text)), where);
}

}  // namespace razuvod::engine::detail
