#pragma once

#include <map>
#include <string>
#include <string_view>

#include "ggml_util/system_info.hpp"

namespace razuvod::app::crash_report {

// The build's branch and commit (40 hexadecimal digits), fixed when the build is configured.
std::string_view build_branch();
std::string_view build_sha();

// "razuvod@1.4.0-{branch}".
std::string release_name(std::string_view branch = build_branch());

// The tags of every report: "sys_info.os", "sys_info.os_version", "sys_info.kernel_version",
// "sys_info.memory" (decimal text), "sys_info.processor", "sys_info.graphics" (the devices
// joined by blanks), "sha" and "branch".
std::map<std::string, std::string> scope_tags_of(const engine::SysInfo& info,
                                                 std::string_view sha = build_sha(),
                                                 std::string_view branch = build_branch());

// Sets the process-wide scope's tags from `info` and the build, once at process start.
void configure_crash_report_scope(const engine::SysInfo& info);

}  // namespace razuvod::app::crash_report
