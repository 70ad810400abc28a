#pragma once

#include <cstdint>

#include "error_stack/error_stack.hpp"

namespace razuvod::engine {

// Whether an LLM loop's model may be used, after fatal worker errors and recoveries.
struct LLMRecoveryState {
    enum class Kind : std::uint8_t {
        // No fatal error is pending; the model starts on demand.
        Healthy,
        // A fatal worker error stopped the model; requests that need it are refused until a
        // recovery or a stop.
        Failed,
        // An automatic recovery succeeded and no operation has succeeded since.
        AutoRecovered,
    };

    Kind kind = Kind::Healthy;
    // Of Failed: false when the error struck right after an automatic recovery, or when an
    // automatic recovery itself failed.
    bool auto_recovery_allowed = false;

    static LLMRecoveryState healthy() { return {Kind::Healthy, false}; }
    static LLMRecoveryState failed(bool auto_recovery_allowed) {
        return {Kind::Failed, auto_recovery_allowed};
    }
    static LLMRecoveryState auto_recovered() { return {Kind::AutoRecovered, false}; }

    bool is_failed() const { return kind == Kind::Failed; }
    bool operator==(const LLMRecoveryState&) const = default;
};

// Whether the error's own value (not a cause) is EngineError LLMFatalProcess: the worker died
// or answered with a fatal error, and its client has stopped it.
bool is_fatal_worker_error(const ErrorStack& error);

}  // namespace razuvod::engine
