/*
 * Records the passing call site, then moves the same stack into std::unexpected.
 */
#include "error_stack/result.hpp"

namespace razuvod::detail {

std::unexpected<ErrorStack> propagate(ErrorStack&& error, Location where) {
    return std::unexpected(std::move(error).add_caller(where));
}

}  // namespace razuvod::detail
