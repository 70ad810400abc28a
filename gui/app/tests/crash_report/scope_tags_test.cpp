#include "crash_report/scope_tags.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace razuvod::app::crash_report {
namespace {

TEST(ScopeTags, DescribeTheMachineAndTheBuild) {
    engine::SysInfo info;
    info.os = "Debian GNU/Linux";
    info.os_version = "12";
    info.processor = "Ryzen 7";
    info.kernel_version = "6.1.0";
    info.memory = 15.509766f;
    info.memory_used = 3.0f;
    info.graphics = {"CPU (CPU) - Memory: 15.51 GiB, Used: 3.00 GiB", "GPU (Discrete)"};

    const std::map<std::string, std::string> expected{
        {"sys_info.os", "Debian GNU/Linux"},
        {"sys_info.os_version", "12"},
        {"sys_info.kernel_version", "6.1.0"},
        {"sys_info.memory", "15.509766"},
        {"sys_info.processor", "Ryzen 7"},
        {"sys_info.graphics", "CPU (CPU) - Memory: 15.51 GiB, Used: 3.00 GiB GPU (Discrete)"},
        {"sha", "0123456789abcdef0123456789abcdef01234567"},
        {"branch", "release/1.4"},
    };
    EXPECT_EQ(scope_tags_of(info, "0123456789abcdef0123456789abcdef01234567", "release/1.4"),
              expected);
    EXPECT_EQ(release_name("release/1.4"), "razuvod@1.4.0-release/1.4");
}

TEST(ScopeTags, TheBuildCarriesItsCommit) {
    EXPECT_EQ(build_sha().size(), 40U);
    EXPECT_EQ(build_sha().find_first_not_of("0123456789abcdef"), std::string_view::npos);
}

}  // namespace
}  // namespace razuvod::app::crash_report
