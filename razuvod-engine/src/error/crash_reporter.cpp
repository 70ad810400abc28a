/*
 * Keeps the process-wide crash reporter behind a mutex. Callers receive a shared pointer of their
 * own, so a reporter in use stays alive while another thread installs its successor, and capture()
 * runs without the lock.
 */
#include "error/crash_reporter.hpp"

#include <mutex>
#include <utility>

namespace razuvod::engine {
namespace {

class DroppingReporter final : public CrashReporter {
  public:
    void capture(CrashEvent /*event*/) override {}
};

struct ReporterSlot {
    std::mutex mutex;
    std::shared_ptr<CrashReporter> reporter = std::make_shared<DroppingReporter>();
};

// Never destroyed, so reports made while the process exits still find a reporter.
ReporterSlot& slot() {
    static auto* const instance = new ReporterSlot();
    return *instance;
}

}  // namespace

CrashReporter::~CrashReporter() = default;

std::shared_ptr<CrashReporter> crash_reporter() {
    ReporterSlot& current = slot();
    const std::lock_guard lock(current.mutex);
    return current.reporter;
}

void set_crash_reporter(std::shared_ptr<CrashReporter> reporter) {
    if (!reporter) {
        // Keeps the slot non-null, so callers can use the result of crash_reporter() without a
        // test.
        reporter = std::make_shared<DroppingReporter>();
    }
    ReporterSlot& current = slot();
    const std::lock_guard lock(current.mutex);
    current.reporter = std::move(reporter);
}

}  // namespace razuvod::engine
