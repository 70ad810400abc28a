/*
 * Keeps crash-report filters in an append-only list and combines their answers into one yes or no.
 * Each question walks a snapshot, so a filter added meanwhile is first asked on the next call.
 */
#include "registry/crash_report_filters.hpp"

namespace razuvod {

void CrashReportFilterRegistry::add(CrashReportFilter filter) {
    entries_.append(std::move(filter));
}

bool CrashReportFilterRegistry::is_crash_reportable(const SharedError& error) const {
    const auto entries = entries_.snapshot();
    bool reportable = false;
    if (!entries) {
        return reportable;
    }
    for (const auto& filter : *entries) {
        switch ((*filter)(error)) {
            case CrashReportDecision::Report:
                // The loop goes on after a Report because a later filter may still forbid: Report,
                // NoOpinion, DoNotReport gives false.
                reportable = true;
                break;
            case CrashReportDecision::NoOpinion:
                break;
            case CrashReportDecision::DoNotReport:
                return false;
        }
    }
    return reportable;
}

std::size_t CrashReportFilterRegistry::size() const {
    const auto entries = entries_.snapshot();
    return entries ? entries->size() : 0;
}

CrashReportFilterRegistry& CrashReportFiltersGlobal::operator*() const {
    // Allocated and never deleted, so the filters can still be asked while other statics are being
    // destroyed.
    static auto* const registry = new CrashReportFilterRegistry();
    return *registry;
}

void add_crash_report_filter(CrashReportFilter filter) {
    CRASH_REPORT_FILTERS->add(std::move(filter));
}

bool is_crash_reportable(SharedError error) {
    return CRASH_REPORT_FILTERS->is_crash_reportable(error);
}

}  // namespace razuvod
