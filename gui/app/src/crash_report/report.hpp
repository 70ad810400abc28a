#pragma once

// One crash report as the client builds it, scrubs it and sends it: the event of a
// Sentry-compatible service, with the parts this application fills or strips.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace razuvod::app::crash_report {

enum class ReportLevel : std::uint8_t { Debug, Info, Warning, Error, Fatal };

// "debug", "info", "warning", "error", "fatal".
std::string_view to_string(ReportLevel level);

// A message with its parameters, as a log event gave it.
struct LogEntry {
    std::string message;
    std::vector<std::string> params;
};

struct ReportException {
    std::string type;
    std::string value;
};

// A shared object loaded into the process; paths as the loader gave them.
struct LoadedImage {
    std::string name;
    std::optional<std::string> debug_file;
    std::optional<std::string> code_file;
};

struct ReportUser {
    std::optional<std::string> id;
    std::optional<std::string> username;
    std::optional<std::string> ip_address;
};

struct ReportRequest {
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::map<std::string, std::string> headers;
};

struct Breadcrumb {
    std::string category;
    std::string message;
};

// A context is a named object of texts ("os" → {"name": "Linux", ...}).
using ReportContext = std::map<std::string, std::string>;

struct Report {
    ReportLevel level = ReportLevel::Error;
    std::optional<std::string> message;
    std::optional<LogEntry> log_entry;
    std::vector<ReportException> exceptions;
    std::map<std::string, std::string> tags;
    std::map<std::string, ReportContext> contexts;
    std::vector<LoadedImage> images;
    std::optional<ReportUser> user;
    std::optional<std::string> server_name;
    std::optional<ReportRequest> request;
    std::vector<Breadcrumb> breadcrumbs;
    // Module name → version.
    std::map<std::string, std::string> modules;
};

// What the service receives besides the report itself.
struct ReportEnvelope {
    std::string event_id;  // 32 lower-case hexadecimal digits
    std::string release;
    double timestamp = 0;  // seconds since the Unix epoch
};

// The report as the event JSON object of the service; absent and empty parts are left out.
std::string event_json(const Report& report, const ReportEnvelope& envelope);

// The envelope the service's ingest address takes: a header line, an item header and the event.
std::string envelope_text(const Report& report, const ReportEnvelope& envelope);

}  // namespace razuvod::app::crash_report
