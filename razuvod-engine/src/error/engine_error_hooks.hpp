#pragma once

// The engine's part in the error machinery: its converter of foreign errors, its crash-report
// filter, and the sending of one crash report per error stack.

#include "error_stack/error_object.hpp"
#include "registry/crash_report_filters.hpp"
#include "registry/error_wrappers.hpp"

namespace razuvod {
class ErrorStack;
}

namespace razuvod::engine {

// The engine's converter: an IoError becomes EngineError::Io and an HttpError
// EngineError::Internet, each holding the same error object, now shared; anything else is
// declined unchanged.
WrapOutcome try_wrap_boxed_error(ErrorBox error);

// The engine's crash-report filter: NoOpinion for a root that is not an EngineError,
// DoNotReport for the kinds that never go into a crash report, Report for the others.
CrashReportDecision crash_report_decision(SharedError error);

// Registers the converter and then the filter in the process-wide registries. The engine
// library's initialisation calls it once, before anything else.
void register_error_hooks();

// Sends one crash report for the stack when the registered filters allow its root error: an
// event of level Error with one exception per stack of the cause chain, outermost first, each
// of type "Error" with the stack's debug form as its value.
void capture_error_stack_report(const ErrorStack& stack);

}  // namespace razuvod::engine
