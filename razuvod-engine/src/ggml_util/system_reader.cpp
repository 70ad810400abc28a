/*
 * Gathers the operating system's name and version, the kernel release, the processor name and the
 * memory figures of a Linux machine. Files are read whole and handed to parsers that take plain
 * text, so the parsers work without the real files. The sources are independent of each other: one
 * that cannot be read leaves its fields as the snapshot initialised them, and the rest are still
 * filled.
 */
#include "ggml_util/system_reader.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace razuvod::engine {

namespace {

// The carriage return is included so that lines ending in CR LF give the same values; line feeds
// are already cut off by for_each_line.
constexpr std::string_view BLANKS = " \t\r";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

// Calls `visit(line)` for each line of `text` until it returns true.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a further line feed `end` is npos and substr takes the rest, so an unterminated
        // last line is visited too.
        const std::string_view line = text.substr(0, end);
        if (visit(line)) {
            return;
        }
        if (end == std::string_view::npos) {
            return;
        }
        // Steps over the line feed as well. Text that ends in one is then empty, so "a\n" is
        // visited as one line, not two.
        text.remove_prefix(end + 1);
    }
}

// An os-release value: quoted text with its quotes removed (and, inside double quotes, its
// backslash escapes resolved), or the bare text.
std::string os_release_value(std::string_view raw) {
    raw = trim(raw);
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    // Backslashes inside single quotes stay as they are.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
        return std::string(raw.substr(1, raw.size() - 2));
    }
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string value;
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // Drops the backslash and takes the next character literally, so \$ becomes $. A
            // backslash in last place has nothing to escape and is kept.
            if (inner[i] == '\\' && i + 1 < inner.size()) {
                ++i;
            }
            value += inner[i];
        }
        return value;
    }
    return std::string(raw);
}

std::optional<std::string> read_text_file(const char* path) {
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    // Copies until the end of the stream instead of asking for the size first, because files under
    // /proc report a size of 0.
    text << file.rdbuf();
    return text.str();
}

// The number of a meminfo line ("MemTotal:  16318512 kB") in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view value) {
    value = trim(value);
    std::uint64_t number = 0;
    // from_chars accepts no leading blanks, hence the trim above, and stops after the last digit,
    // which leaves the unit to be read. For "16318512 kB" the result is 16710156288 bytes. A
    // number too large for 64 bits is an error here.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{}) {
        return std::nullopt;
    }
    const std::string_view unit = trim(std::string_view(end, value.data() + value.size()));
    if (unit != "kB") {
        return number;
    }
    // Keeps the multiplication below from wrapping around.
    if (number > std::numeric_limits<std::uint64_t>::max() / 1024) {
        return std::nullopt;
    }
    return number * 1024;
}

}  // namespace

OsRelease parse_os_release(std::string_view text) {
    OsRelease release;
    for_each_line(text, [&](std::string_view line) {
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trim(line).starts_with('#')) {
            return false;
        }
        const std::string_view key = trim(line.substr(0, equals));
        if (key == "NAME") {
            release.name = os_release_value(line.substr(equals + 1));
        } else if (key == "VERSION_ID") {
            release.version_id = os_release_value(line.substr(equals + 1));
        }
        // Going on to the last line means that the later value wins when a key is repeated.
        return false;
    });
    return release;
}

std::string first_processor_brand(std::string_view cpuinfo) {
    std::string brand;
    for_each_line(cpuinfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        // In /proc/cpuinfo the key is padded with a tab before the colon, so it is trimmed before
        // the comparison.
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "model name") {
            return false;
        }
        brand = trim(line.substr(colon + 1));
        // Stops at the first match, as the file repeats the entry for each logical processor.
        // Without a match the brand stays empty.
        return true;
    });
    return brand;
}

MemoryFigures parse_meminfo(std::string_view meminfo) {
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    std::optional<std::uint64_t> free;
    for_each_line(meminfo, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (key == "MemTotal") {
            total = meminfo_bytes(value);
        } else if (key == "MemAvailable") {
            available = meminfo_bytes(value);
        } else if (key == "MemFree") {
            free = meminfo_bytes(value);
        }
        return false;
    });
    const std::uint64_t installed = total.value_or(0);
    // MemAvailable is preferred because it includes memory the kernel can reclaim, such as caches.
    // With 16 installed, 10 available and 2 free, 6 are in use; by MemFree it would be 14. If
    // neither can be read, all installed memory counts as used.
    const std::uint64_t unused = available.value_or(free.value_or(0));
    return MemoryFigures{.total = installed, .used = unused > installed ? 0 : installed - unused};
}

SystemSnapshot read_system_snapshot() {
    SystemSnapshot snapshot;

    std::optional<std::string> os_release = read_text_file("/etc/os-release");
    // The second path is tried only when the first cannot be opened, not when the first lacks a
    // key.
    if (!os_release) {
        os_release = read_text_file("/usr/lib/os-release");
    }
    if (os_release) {
        OsRelease release = parse_os_release(*os_release);
        snapshot.os = std::move(release.name);
        snapshot.os_version = std::move(release.version_id);
    }

    utsname names{};
    if (uname(&names) == 0) {
        snapshot.kernel_version = names.release;
    }

    if (const auto cpuinfo = read_text_file("/proc/cpuinfo")) {
        snapshot.processor = first_processor_brand(*cpuinfo);
    }

    if (const auto meminfo = read_text_file("/proc/meminfo")) {
        const MemoryFigures memory = parse_meminfo(*meminfo);
        snapshot.total_memory = memory.total;
        snapshot.used_memory = memory.used;
    }
    return snapshot;
}

}  // namespace razuvod::engine
