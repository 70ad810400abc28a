#pragma once

// Reads what the system information needs from the operating system: /etc/os-release, uname,
// /proc/cpuinfo and /proc/meminfo. The parsers take the files' text, so they test without them.

#include <cstdint>
#include <string>
#include <string_view>

namespace razuvod::engine {

// What the reader found; texts are empty and figures zero where it found nothing.
struct SystemSnapshot {
    std::string os;
    std::string os_version;
    std::string kernel_version;
    std::string processor;
    std::uint64_t total_memory = 0;
    std::uint64_t used_memory = 0;
};

struct OsRelease {
    // NAME, as "Debian GNU/Linux".
    std::string name;
    // VERSION_ID, as "12".
    std::string version_id;
};

// The NAME and VERSION_ID of an os-release file's text; a value may be quoted with double or
// single quotes.
OsRelease parse_os_release(std::string_view text);

// The "model name" of the first processor listed in /proc/cpuinfo's text; empty when none is.
std::string first_processor_brand(std::string_view cpuinfo);

struct MemoryFigures {
    std::uint64_t total = 0;
    std::uint64_t used = 0;

    bool operator==(const MemoryFigures&) const = default;
};

// Installed and used memory in bytes from /proc/meminfo's text: used is MemTotal less
// MemAvailable (MemFree on kernels that do not report it), never below zero.
MemoryFigures parse_meminfo(std::string_view meminfo);

// A fresh snapshot of this machine.
SystemSnapshot read_system_snapshot();

}  // namespace razuvod::engine
