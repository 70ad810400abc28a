/*
 * Collects the system's values once into an OsInfo and answers plugin commands from it. The
 * version comes from the os-release file, with the kernel release from uname as its fallback.
 */
#include "shell/os_info.hpp"

#include <sys/utsname.h>

#include <fstream>

#include "json/tree.hpp"

namespace razuvod::app::shell {

std::optional<std::string> read_os_release_value(const std::filesystem::path& file,
                                                 std::string_view key) {
    // A file that cannot be opened fails the first getline, so it ends as an absent key.
    std::ifstream input(file);
    std::string line;
    while (std::getline(input, line)) {
        // The key must be followed directly by '=': a search for VERSION passes over
        // VERSION_ID="24.04".
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') {
            continue;
        }
        std::string value = line.substr(key.size() + 1);
        // The length check keeps a lone quote from being taken as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return std::nullopt;
}

OsInfo read_os_info(const std::filesystem::path& os_release) {
    OsInfo info;
    struct utsname names {};
    // If uname fails these three stay empty, and so does the version when the file gives none.
    if (uname(&names) == 0) {
        info.arch = names.machine;
        info.hostname = names.nodename;
        info.kernel_release = names.release;
    }
    // This must follow the uname call, which fills the fallback.
    info.version = read_os_release_value(os_release, "VERSION_ID").value_or(info.kernel_release);
    return info;
}

std::optional<std::string> os_info_answer(const OsInfo& info, std::string_view command) {
    const std::string* value = nullptr;
    if (command == "platform")
        value = &info.platform;
    if (command == "family")
        value = &info.family;
    if (command == "os_type")
        value = &info.os_type;
    if (command == "version")
        value = &info.version;
    if (command == "arch")
        value = &info.arch;
    if (command == "hostname")
        value = &info.hostname;
    if (command == "kernel_version")
        value = &info.kernel_release;
    if (value == nullptr)
        return std::nullopt;
    return json::to_compact_text(json::string_value(*value));
}

}  // namespace razuvod::app::shell
