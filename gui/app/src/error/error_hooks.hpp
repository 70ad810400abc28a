#pragma once

// The application's part in the error machinery: its converter of foreign errors and its
// crash-report filter, registered after the engine's.

#include "registry/crash_report_filters.hpp"
#include "registry/error_wrappers.hpp"

namespace razuvod::app {

// The application's converter: a runtime task-join failure (rt::TaskJoinError) becomes
// Error::Join with the failure's text; anything else is declined unchanged.
WrapOutcome try_wrap_boxed_error(ErrorBox error);

// The application's crash-report filter: NoOpinion for a root that is not an application
// Error, Report or DoNotReport by its kind otherwise (Engine included, never reported).
CrashReportDecision crash_report_decision(SharedError error);

// Registers the converter and then the filter. Start-up calls it once, after the engine
// library's initialisation registered the engine's, and before any command can run.
void initialize_error();

}  // namespace razuvod::app
