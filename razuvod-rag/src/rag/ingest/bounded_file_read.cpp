/*
 * Reads a whole file into a string under a size limit. The limit is tested twice: once on the size
 * fstat reports, which refuses a large regular file before any reading, and again on each chunk,
 * which covers files that grow and those without a meaningful size. System call failures are
 * returned as the last OS error.
 */
#include "rag/ingest/bounded_file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/ingest/mebibyte.hpp"

namespace razuvod::rag {
namespace {

ErrorStack file_too_large(const std::filesystem::path& path, std::uint64_t limit_bytes,
                          Location where) {
    return ErrorStack::create(
        RagError::invalid_input(fmt::format("file is larger than the {} MiB limit: {}",
                                            limit_bytes / MIB, path.string())),
        where);
}

}  // namespace

Result<std::string> read_file_within(const std::filesystem::path& path, std::uint64_t limit_bytes,
                                     Location where) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    // Only a regular file's st_size tells its length; a pipe, for one, is bounded by the loop
    // alone.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit_bytes) {
        return std::unexpected(file_too_large(path, limit_bytes, where));
    }
    std::string content;
    if (S_ISREG(info.st_mode)) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
        if (got == 0) {
            return content;
        }
        // Tested before appending, so the content never exceeds the limit; a file of exactly
        // limit_bytes is accepted.
        if (content.size() + static_cast<std::size_t>(got) > limit_bytes) {
            return std::unexpected(file_too_large(path, limit_bytes, where));
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace razuvod::rag
