/*
 * Supplies the build's identity, as branch, commit and release name, and flattens the host's
 * system information into text tags for crash reports. Configuring the scope relies on the default
 * arguments for commit and branch.
 */
#include "crash_report/scope_tags.hpp"

#include <fmt/core.h>
#include <fmt/format.h>

#include "crash_report/client.hpp"
#include "util/version.hpp"

#ifndef RAZUVOD_GIT_SHA
// The fallback lets this file compile when the build passes no commit.
#define RAZUVOD_GIT_SHA ""
#endif
#ifndef RAZUVOD_GIT_BRANCH
#define RAZUVOD_GIT_BRANCH ""
#endif

namespace razuvod::app::crash_report {

std::string_view build_branch() {
    return RAZUVOD_GIT_BRANCH;
}

std::string_view build_sha() {
    return RAZUVOD_GIT_SHA;
}

std::string release_name(std::string_view branch) {
    return fmt::format("razuvod@{}-{}", engine::ENGINE_VERSION, branch);
}

std::map<std::string, std::string> scope_tags_of(const engine::SysInfo& info, std::string_view sha,
                                                 std::string_view branch) {
    // Tag values are texts, so the memory number is formatted in decimal, and graphics devices "A"
    // and "B" become the single value "A B".
    return {
        {"sys_info.os", info.os},
        {"sys_info.os_version", info.os_version},
        {"sys_info.kernel_version", info.kernel_version},
        {"sys_info.memory", fmt::format("{}", info.memory)},
        {"sys_info.processor", info.processor},
        {"sys_info.graphics", fmt::format("{}", fmt::join(info.graphics, " "))},
        {"sha", std::string(sha)},
        {"branch", std::string(branch)},
    };
}

void configure_crash_report_scope(const engine::SysInfo& info) {
    set_scope_tags(scope_tags_of(info));
}

}  // namespace razuvod::app::crash_report
