#pragma once

#include <string>

#include "crash_report/privacy_identifiers.hpp"
#include "crash_report/report.hpp"

namespace razuvod::app::crash_report {

// Scrubs a report before it leaves the process; false when it must not be sent at all:
// - a report below error level is dropped;
// - the server name, user, request, breadcrumbs and modules are removed;
// - only the tags "branch", "sha" and "sys_info.*" and the contexts "os", "app", "device" and
//   "runtime" stay;
// - each loaded image's paths are cut to their file names (normalize_to_file_name);
// - the identifiers are redacted from the message, the log entry's message and parameters and
//   every exception's value.
bool before_send(Report& report, const PrivacyIdentifiers& identifiers);

// Cuts `path` at its first "?" or "#" and keeps what follows its last "/" or "\" (all of it
// when there is neither; nothing when it ends with one).
void normalize_to_file_name(std::string& path);

}  // namespace razuvod::app::crash_report
