#include "llm/process/client/server_log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "utf8/utf8.hpp"

namespace razuvod::engine::llm::process {
namespace {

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
    const off_t start = status.st_size > EXCERPT_BYTES ? status.st_size - EXCERPT_BYTES : 0;
    if (::lseek(file.get(), start, SEEK_SET) < 0) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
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

}  // namespace

Result<std::filesystem::path> build_server_log_path(const std::filesystem::path& directory) {
    return directory / fmt::format("razuvod-llm-process-{}.log", RZ_TRY(millis_since_epoch()));
}

Result<std::filesystem::path> build_worker_log_path(const std::filesystem::path& directory) {
    return directory / fmt::format("razuvod-llm-process-server-{}-{}.log", ::getpid(),
                                   RZ_TRY(millis_since_epoch()));
}

Result<int> create_server_log_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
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
    const std::string text = utf8::repaired(*tail, utf8::IllFormed::MaximalSubpart);
    return fmt::format("\n--- child log ({}) ---\n{}", path.string(),
                       last_chars(text, EXCERPT_CHARS));
}

}  // namespace razuvod::engine::llm::process
