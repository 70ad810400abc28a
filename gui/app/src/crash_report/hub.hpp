#pragma once

// The process-wide reporting client: error-level log events, panics and the error stacks the
// crash filters allow all go to the client bound here, and nowhere while none is.

#include <memory>

#include "crash_report/client.hpp"
#include "crash_report/report.hpp"

namespace razuvod::app::crash_report {

// Makes `client` the process's reporting client, also for the engine's error stacks.
void bind_client(std::shared_ptr<CrashReportClient> client);

// Ends reporting through `client` when it is the bound one.
void unbind_client(const CrashReportClient& client);

// The bound client, or null.
std::shared_ptr<CrashReportClient> current_client();

// Hands the report to the bound client; drops it when none is bound.
void capture_report(Report report);

}  // namespace razuvod::app::crash_report
