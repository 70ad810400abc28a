/*
 * Looks up keys in a small os-release file written to a temporary folder, then builds the
 * application's answers about the system with that file missing.
 */
#include "shell/os_info.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace razuvod::app::shell {
namespace {

TEST(OsInfo, ReadsOsReleaseValuesQuotedOrBare) {
    test_support::TempDir dir;
    const auto file = dir.path() / "os-release";
    std::ofstream(file)
        << "NAME=\"Debian GNU/Linux\"\nVERSION_ID_LIKE=x\nVERSION_ID='12'\nID=debian\n";
    // VERSION_ID_LIKE comes first in the file, so a match on the prefix alone would give "x"
    // instead of "12".
    EXPECT_EQ(read_os_release_value(file, "VERSION_ID"), "12");
    EXPECT_EQ(read_os_release_value(file, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(read_os_release_value(file, "ID"), "debian");
    EXPECT_EQ(read_os_release_value(file, "VERSION"), std::nullopt);
    EXPECT_EQ(read_os_release_value(dir.path() / "missing", "ID"), std::nullopt);
}

TEST(OsInfo, VersionFallsBackToTheKernelAndAnswersAreJsonStrings) {
    test_support::TempDir dir;
    const OsInfo info = read_os_info(dir.path() / "missing");
    EXPECT_FALSE(info.arch.empty());
    EXPECT_EQ(info.version, info.kernel_release);
    EXPECT_EQ(os_info_answer(info, "platform"), "\"linux\"");
    EXPECT_EQ(os_info_answer(info, "arch"), "\"" + info.arch + "\"");
    // A name without an answer gives no value, not an empty JSON string.
    EXPECT_EQ(os_info_answer(info, "locale"), std::nullopt);
}

}  // namespace
}  // namespace razuvod::app::shell
