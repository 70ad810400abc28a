/*
 * Waits for a loop task and turns a join error into an ErrorStack located at the caller; an empty
 * handle succeeds.
 */
#include "engine/event_loop/loop_handle.hpp"

#include "error_stack/intake.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine::detail {

Result<void> LoopHandle::join(Location where) {
    if (!task_.valid()) {
        return {};
    }
    auto joined = task_.join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined.error()), where));
    }
    return {};
}

}  // namespace razuvod::engine::detail
