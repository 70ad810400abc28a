/*
 * Ties EngineError into the process-wide error machinery. Once the hooks are registered, boxed
 * foreign errors can go through the converter and crash-report questions through the filter, which
 * takes its answer from the table of kinds. Sending a report first asks whether the root error may
 * be reported, then turns the chain of stacks into one event.
 */
#include "error/engine_error_hooks.hpp"

#include <memory>
#include <utility>

#include "error/crash_reporter.hpp"
#include "error/engine_error.hpp"
#include "error/engine_error_kinds.hpp"
#include "error/http_error.hpp"
#include "error_stack/error_stack.hpp"
#include "foreign/io_error.hpp"

namespace razuvod::engine {

WrapOutcome try_wrap_boxed_error(ErrorBox error) {
    if (std::unique_ptr<IoError> io = downcast_box<IoError>(error)) {
        return WrapOutcome::accept(box_error(EngineError::io(std::move(io))));
    }
    // A failed downcast has to leave the box filled, because this second test and the final
    // decline still use it.
    if (std::unique_ptr<HttpError> http = downcast_box<HttpError>(error)) {
        return WrapOutcome::accept(box_error(EngineError::internet(std::move(http))));
    }
    return WrapOutcome::decline(std::move(error));
}

CrashReportDecision crash_report_decision(SharedError error) {
    const SharedError held = std::move(error);
    const EngineError* engine_error = held ? downcast<EngineError>(*held) : nullptr;
    // Both an empty pointer and an error of another type end here.
    if (engine_error == nullptr) {
        return CrashReportDecision::NoOpinion;
    }
    return kinds::describe(engine_error->kind()).reported ? CrashReportDecision::Report
                                                          : CrashReportDecision::DoNotReport;
}

void register_error_hooks() {
    add_error_wrapper(&try_wrap_boxed_error);
    add_crash_report_filter(&crash_report_decision);
}

void capture_error_stack_report(const ErrorStack& stack) {
    if (!is_crash_reportable(stack.shared_error())) {
        return;
    }
    CrashEvent event;
    event.level = CrashLevel::Error;
    for (const ErrorStack* current = &stack; current != nullptr; current = current->next()) {
        event.exceptions.push_back(
            CrashException{.type = "Error", .value = current->debug_string()});
    }
    crash_reporter()->capture(std::move(event));
}

}  // namespace razuvod::engine
