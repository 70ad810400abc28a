#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace razuvod::app::shell {

// What the operating-system information plugin answers.
struct OsInfo {
    std::string platform = "linux";
    std::string family = "unix";
    std::string os_type = "linux";
    std::string version;  // the distribution's VERSION_ID, else the kernel release
    std::string arch;     // the machine name of uname, "x86_64"
    std::string hostname;
    std::string kernel_release;
};

// A value of an os-release file ("KEY=value", the value optionally in quotes); none when the
// key is absent or the file cannot be read.
std::optional<std::string> read_os_release_value(const std::filesystem::path& file,
                                                 std::string_view key);

// The system's information from uname and /etc/os-release.
OsInfo read_os_info(const std::filesystem::path& os_release = "/etc/os-release");

// The answer of the plugin command `command` ("platform", "version", "arch", ...) as a JSON
// string; none for a command the plugin does not have.
std::optional<std::string> os_info_answer(const OsInfo& info, std::string_view command);

}  // namespace razuvod::app::shell
