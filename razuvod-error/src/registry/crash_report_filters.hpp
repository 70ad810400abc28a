#pragma once

#include <cstddef>
#include <functional>

#include "error_stack/error_object.hpp"
#include "registry/snapshot_list.hpp"

namespace razuvod {

// A crash-report filter's answer.
enum class CrashReportDecision {
    Report,       // this filter allows a crash report
    DoNotReport,  // this filter forbids it; later filters are not asked
    NoOpinion,    // this filter does not judge this error
};

// A filter gets its own counted reference to a stack's root error. It decides by the object's
// concrete type (downcast) and kind, never by its text. Called from any thread.
using CrashReportFilter = std::function<CrashReportDecision(SharedError)>;

// An ordered list of filters. The process-wide one is CRASH_REPORT_FILTERS.
class CrashReportFilterRegistry {
  public:
    // Appends the filter; registering the same function twice makes it answer twice.
    void add(CrashReportFilter filter);
    // True when at least one filter answers Report and none DoNotReport; false with no filters.
    // Filters are asked in registration order, without the registry's lock; the first
    // DoNotReport ends the consultation. An exception from a filter propagates; the registry
    // stays usable.
    bool is_crash_reportable(const SharedError& error) const;
    std::size_t size() const;

  private:
    detail::SnapshotList<CrashReportFilter> entries_;
};

// The process-wide filter registry, created empty on first use and never destroyed:
// `CRASH_REPORT_FILTERS->add(...)`.
struct CrashReportFiltersGlobal {
    CrashReportFilterRegistry& operator*() const;
    CrashReportFilterRegistry* operator->() const { return &**this; }
};
inline constexpr CrashReportFiltersGlobal CRASH_REPORT_FILTERS{};

// CRASH_REPORT_FILTERS->add(filter)
void add_crash_report_filter(CrashReportFilter filter);
// CRASH_REPORT_FILTERS->is_crash_reportable(error), with a stack's root error.
bool is_crash_reportable(SharedError error);

}  // namespace razuvod
