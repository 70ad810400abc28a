#pragma once

#include <memory>

#include "log/sink.hpp"

namespace razuvod::app::crash_report {

// The log's crash-report output: each event it is handed becomes a report to the bound client,
// a log entry of its message with its fields as parameters ("key=value"). The log hands it only
// error-level events; lower ones would be dropped anyway.
std::shared_ptr<log::Sink> crash_report_log_output();

}  // namespace razuvod::app::crash_report
