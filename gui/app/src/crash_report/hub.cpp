/*
 * Keeps the process's one bound client behind a mutex and routes reports to it. Callers get their
 * own shared pointer, copied under the lock, and capture after the lock is released, so a slow
 * capture does not block others and a client unbound meanwhile lives until the capture ends.
 * Engine events take the same path through an adapter that converts them to reports first.
 */
#include "crash_report/hub.hpp"

#include <mutex>
#include <utility>

#include "error/crash_reporter.hpp"

namespace razuvod::app::crash_report {
namespace {

struct Hub {
    std::mutex mutex;
    std::shared_ptr<CrashReportClient> client;
};

// Never destroyed: panics while the process exits still find it.
Hub& hub() {
    static auto* const instance = new Hub();
    return *instance;
}

ReportLevel crash_report_level(engine::CrashLevel level) {
    switch (level) {
        case engine::CrashLevel::Debug:
            return ReportLevel::Debug;
        case engine::CrashLevel::Info:
            return ReportLevel::Info;
        case engine::CrashLevel::Warning:
            return ReportLevel::Warning;
        case engine::CrashLevel::Error:
            return ReportLevel::Error;
        case engine::CrashLevel::Fatal:
            return ReportLevel::Fatal;
    }
    // Reached only by a value outside the enumerators; it counts as an error, so it is not dropped
    // for a low level.
    return ReportLevel::Error;
}

// The engine's reports of error stacks, passed to the bound client.
class EngineReports final : public engine::CrashReporter {
  public:
    // The event is taken by value, so its strings can be moved into the report instead of copied.
    void capture(engine::CrashEvent event) override {
        Report report;
        report.level = crash_report_level(event.level);
        for (engine::CrashException& exception : event.exceptions) {
            report.exceptions.push_back(
                {.type = std::move(exception.type), .value = std::move(exception.value)});
        }
        capture_report(std::move(report));
    }
};

}  // namespace

void bind_client(std::shared_ptr<CrashReportClient> client) {
    {
        std::lock_guard lock(hub().mutex);
        hub().client = std::move(client);
    }
    // The adapter holds no client and looks up the bound one at each event, so unbinding need not
    // replace it.
    engine::set_crash_reporter(std::make_shared<EngineReports>());
}

void unbind_client(const CrashReportClient& client) {
    std::lock_guard lock(hub().mutex);
    // Compared by address, so an old client that unbinds late does not remove one bound after it.
    if (hub().client.get() == &client) {
        hub().client.reset();
    }
}

std::shared_ptr<CrashReportClient> current_client() {
    std::lock_guard lock(hub().mutex);
    return hub().client;
}

void capture_report(Report report) {
    if (const std::shared_ptr<CrashReportClient> client = current_client()) {
        client->capture(std::move(report));
    }
}

}  // namespace razuvod::app::crash_report
