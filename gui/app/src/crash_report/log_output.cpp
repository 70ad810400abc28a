/*
 * Converts log events into reports and hands them to the bound client through the hub. The sink
 * holds no client itself, so it can be created before one is bound and stay in place after it is
 * unbound.
 */
#include "crash_report/log_output.hpp"

#include <utility>

#include "crash_report/hub.hpp"

namespace razuvod::app::crash_report {
namespace {

ReportLevel log_report_level(log::Level level) {
    switch (level) {
        // ReportLevel has no trace level in use here, so both lowest log levels become Debug.
        case log::Level::Trace:
        case log::Level::Debug:
            return ReportLevel::Debug;
        case log::Level::Info:
            return ReportLevel::Info;
        case log::Level::Warn:
            return ReportLevel::Warning;
        case log::Level::Error:
            return ReportLevel::Error;
    }
    return ReportLevel::Error;
}

class LogReports final : public log::Sink {
  public:
    void write(const log::Event& event) override {
        // Saves building a report nobody would take. If the client is unbound after this check,
        // capture_report drops the report.
        if (!current_client()) {
            return;
        }
        Report report;
        report.level = log_report_level(event.level);
        LogEntry entry{.message = event.message, .params = {}};
        for (const log::Field& field : event.fields) {
            // A field "path" with the value "/tmp/a" becomes "path=/tmp/a".
            entry.params.push_back(field.key + "=" + field.value);
        }
        report.log_entry = std::move(entry);
        capture_report(std::move(report));
    }
};

}  // namespace

std::shared_ptr<log::Sink> crash_report_log_output() {
    return std::make_shared<LogReports>();
}

}  // namespace razuvod::app::crash_report
