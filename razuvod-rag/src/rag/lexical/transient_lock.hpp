#pragma once

#include <chrono>
#include <functional>

#include "error_stack/result.hpp"
#include "runtime/clock.hpp"

namespace razuvod::rag {

// Whether a failure reads as a passing file lock of another program (access refused, a sharing
// violation): its display text, ASCII lower-cased, holds one of the operating systems' wordings.
bool is_transient_lock_error(const ErrorStack& error);

inline constexpr int TRANSIENT_LOCK_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds TRANSIENT_LOCK_FIRST_WAIT{50};

// Runs `operation` up to three times while it fails with a transient lock error, waiting 50 ms
// after the first failure and 100 ms after the second; any other failure, and the third, is
// returned.
template <class T>
Result<T> retry_transient_lock(const rt::Clock& clock, const std::function<Result<T>()>& operation);

// The wait and its warning before attempt `attempt + 1`.
void wait_before_retry(const rt::Clock& clock, int attempt, const ErrorStack& error);

template <class T>
Result<T> retry_transient_lock(const rt::Clock& clock,
                               const std::function<Result<T>()>& operation) {
    for (int attempt = 1;; ++attempt) {
        Result<T> result = operation();
        if (result || attempt >= TRANSIENT_LOCK_ATTEMPTS ||
            !is_transient_lock_error(result.error())) {
            return result;
        }
        wait_before_retry(clock, attempt, result.error());
    }
}

}  // namespace razuvod::rag
