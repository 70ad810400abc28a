/*
 * Builds the errors of the EventSender templates out of line, so that event_sender.hpp need not
 * include the engine and runtime error headers.
 */
#include "engine/event_loop/event_sender.hpp"

#include <string>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine::detail {

ErrorStack not_available(std::string_view service, Location where) {
    return ErrorStack::create(EngineError::not_available(std::string(service)), where);
}

ErrorStack reply_dropped(Location where) {
    return to_error_stack(rt::OneshotRecvError{}, where);
}

}  // namespace razuvod::engine::detail
