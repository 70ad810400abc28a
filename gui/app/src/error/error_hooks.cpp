/*
 * Connects the application's errors to the shared error machinery through two callbacks, one
 * converting boxed foreign errors and one deciding on crash reports.
 */
#include "error/error_hooks.hpp"

#include <memory>
#include <utility>

#include "error/error.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::app {

WrapOutcome try_wrap_boxed_error(ErrorBox error) {
    // A box of another type yields null here and stays with the caller's variable, which is then
    // handed back.
    if (std::unique_ptr<rt::TaskJoinError> joined = downcast_box<rt::TaskJoinError>(error)) {
        return WrapOutcome::accept(box_error(Error::join(joined->to_string())));
    }
    return WrapOutcome::decline(std::move(error));
}

CrashReportDecision crash_report_decision(SharedError error) {
    // Keeps the error alive while app_error points into it. A null error ends as NoOpinion.
    const SharedError held = std::move(error);
    const Error* app_error = held ? downcast<Error>(*held) : nullptr;
    if (app_error == nullptr) {
        return CrashReportDecision::NoOpinion;
    }
    return Error::is_reported(app_error->kind()) ? CrashReportDecision::Report
                                                 : CrashReportDecision::DoNotReport;
}

void initialize_error() {
    add_error_wrapper(&try_wrap_boxed_error);
    add_crash_report_filter(&crash_report_decision);
}

}  // namespace razuvod::app
