/*
 * Names, creates, prunes and quotes the worker's log files. Pruning recognises a worker log by
 * parsing its file name, so the name format used for building and the prefix and suffix used for
 * parsing must change together. Quoting reads a bounded tail, repairs its UTF-8 and then cuts it
 * to a number of characters, in that order. Pruning and quoting report no errors to their caller,
 * while naming and creating do.
 */
#include "llm/process/client/server_log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::process {
namespace {

// A UTF-8 character takes at most 4 bytes, so 2,000 characters need at most 8,000 bytes and a full
// tail holds enough of them.
constexpr off_t EXCERPT_BYTES = 16384;
constexpr std::size_t EXCERPT_CHARS = 2000;

// The file's last EXCERPT_BYTES bytes; nothing when opening, measuring, seeking or reading
// fails.
std::optional<std::string> read_tail(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return std::nullopt;
    }
    // A file of 20,000 bytes is read from offset 3,616, one of 16,384 bytes or fewer from 0. The
    // offset may fall inside a multi-byte character; the caller repairs that.
    const off_t start = status.st_size > EXCERPT_BYTES ? status.st_size - EXCERPT_BYTES : 0;
    if (::lseek(file.get(), start, SEEK_SET) < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    // Reads to the end of the file instead of counting to the measured size, so lines the worker
    // appends meanwhile are included and the result can exceed EXCERPT_BYTES.
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0) {
            return bytes;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The last `count` characters of well-formed UTF-8 text.
std::string last_chars(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < count) {
        --start;
        // Continuation bytes have the form 10xxxxxx and are stepped over without counting, so the
        // cut falls on a character's first byte. For the bytes 61 C3 A9 and a count of 1, A9 is
        // passed, C3 is counted and the last two bytes are returned.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            ++taken;
        }
    }
    return text.substr(start);
}

Result<std::int64_t> millis_since_epoch() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return fail_no_display(IoError(std::make_error_code(std::errc::invalid_argument),
                                       "the system time lies before the Unix epoch"));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// Must match the name made by build_worker_log_path. Names from build_server_log_path lack the
// "server-" part, so pruning does not touch them.
constexpr std::string_view WORKER_LOG_PREFIX = "razuvod-llm-process-server-";
constexpr std::string_view WORKER_LOG_SUFFIX = ".log";

// The whole text as a decimal number.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first non-digit, so the end is compared too: "12x" is refused, as are
    // an empty text and a number too large for 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A worker log's (start time in milliseconds, process id), read from its file name.
std::optional<std::pair<std::uint64_t, std::uint64_t>> worker_log_stamp(std::string_view name) {
    if (!name.starts_with(WORKER_LOG_PREFIX) || !name.ends_with(WORKER_LOG_SUFFIX)) {
        return std::nullopt;
    }
    // The prefix has no dot and the suffix starts with one, so the two cannot overlap in a name
    // and the subtraction cannot wrap around.
    name = name.substr(WORKER_LOG_PREFIX.size(),
                       name.size() - WORKER_LOG_PREFIX.size() - WORKER_LOG_SUFFIX.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto pid = decimal(name.substr(0, dash));
    const auto millis = decimal(name.substr(dash + 1));
    if (!pid || !millis) {
        return std::nullopt;
    }
    // The time comes first so that pairs compare by time, with the process id breaking ties. A
    // name ending in "server-4321-5000.log" gives (5000, 4321).
    return std::pair(*millis, *pid);
}

}  // namespace

void remove_old_worker_logs(const std::filesystem::path& directory, std::size_t keep) {
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::filesystem::path>> logs;
    std::error_code error;
    // A folder that cannot be opened yields no entries. An error part way ends the listing, and
    // the logs found so far are still pruned.
    for (std::filesystem::directory_iterator entries(directory, error), end;
         !error && entries != end; entries.increment(error)) {
        std::error_code kind_error;
        if (const auto stamp = worker_log_stamp(entries->path().filename().string());
            stamp && entries->is_regular_file(kind_error)) {
            logs.emplace_back(*stamp, entries->path());
        }
    }
    if (logs.size() <= keep) {
        return;
    }
    std::sort(logs.begin(), logs.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    // The newest logs are in front, so with 7 logs and a `keep` of 5 those at indexes 5 and 6 are
    // removed.
    for (std::size_t old = keep; old < logs.size(); ++old) {
        std::error_code remove_error;
        std::filesystem::remove(logs[old].second, remove_error);
    }
}

Result<std::filesystem::path> build_server_log_path(const std::filesystem::path& directory) {
    return directory / fmt::format("razuvod-llm-process-{}.log", RZ_TRY(millis_since_epoch()));
}

Result<std::filesystem::path> build_worker_log_path(const std::filesystem::path& directory) {
    return directory / fmt::format("razuvod-llm-process-server-{}-{}.log", ::getpid(),
                                   RZ_TRY(millis_since_epoch()));
}

// The caller owns the returned descriptor and must close it.
Result<int> create_server_log_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Saved at once, since building the message could overwrite errno.
        const int error = errno;
        return fail_no_display(
            IoError(std::error_code(error, std::system_category()),
                    fmt::format("failed to create {}: {}", path.string(), std::strerror(error))));
    }
    return fd;
}

std::string read_server_log_excerpt_from_path(const std::filesystem::path& path) {
    const auto tail = read_tail(path);
    if (!tail) {
        return fmt::format("\n--- child log ({}) unreadable ---", path.string());
    }
    // Repair has to come before the cut, because last_chars expects well-formed text.
    const std::string text = utf8::repaired(*tail, utf8::IllFormed::MaximalSubpart);
    return fmt::format("\n--- child log ({}) ---\n{}", path.string(),
                       last_chars(text, EXCERPT_CHARS));
}

}  // namespace razuvod::engine::llm::process
