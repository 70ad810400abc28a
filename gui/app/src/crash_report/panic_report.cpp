/*
 * Sends a panic through the bound client and waits for the queue; one shared pointer serves both
 * steps, so the client that is flushed is the one that took the report, even if it is unbound in
 * between.
 */
#include "crash_report/panic_report.hpp"

#include <memory>

#include "crash_report/hub.hpp"

namespace razuvod::app::crash_report {

void report_panic(const rt::PanicInfo& info) {
    const std::shared_ptr<CrashReportClient> client = current_client();
    if (!client) {
        return;
    }
    Report report;
    report.level = ReportLevel::Fatal;
    report.exceptions.push_back({.type = "panic", .value = info.to_string()});
    client->capture(std::move(report));
    client->flush(SHUTDOWN_TIMEOUT);
}

}  // namespace razuvod::app::crash_report
