#pragma once

// The benchmarks' set-up either succeeds or aborts the run with the error's text.

#include <stdexcept>
#include <utility>

#include "error_stack/result.hpp"

namespace razuvod::bench {

template <typename T>
T must(Result<T> result) {
    if (!result) {
        throw std::runtime_error(result.error().to_string());
    }
    return std::move(*result);
}

inline void must(Result<void> result) {
    if (!result) {
        throw std::runtime_error(result.error().to_string());
    }
}

}  // namespace razuvod::bench
