#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "error_stack/result.hpp"

namespace razuvod::test_support {

// The value of a result the test needs to have succeeded. A failure throws with the error's
// debug text, which the test framework reports as the test's failure.
template <class T>
T ok(Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error().debug_string());
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

}  // namespace razuvod::test_support
