/*
 * Reads whole files into strings, with a plain reader and a stricter one that checks what it
 * opened before reading. Both open the file, treat ENOENT as "no file" and not as an error, and
 * hand the descriptor to read_all, which does the actual reading. The descriptor closes itself on
 * every return path.
 */
#include "file/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error_stack/intake.hpp"
#include "file/file_descriptor.hpp"
#include "foreign/io_error.hpp"

namespace razuvod {
namespace {

// Appends everything `fd` yields to `text`; false once more than `limit_bytes` came in all.
Result<bool> read_all(int fd, std::string& text, std::uint64_t limit_bytes) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error()));
        }
        if (got == 0) {
            return true;
        }
        // Checked before appending, so the text never grows past the limit. With a limit of 10,
        // ten bytes pass and an eleventh gives false.
        if (text.size() + static_cast<std::size_t>(got) > limit_bytes) {
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Builds the error for a file turned away by a rule of this code, giving it a fitting errno value
// and a text of the form "why: path".
ErrorStack refused(const std::filesystem::path& path, int code, const std::string& why,
                   Location where) {
    return to_error_stack(
        IoError(std::error_code(code, std::generic_category()), why + ": " + path.string()),
        where);
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       Location where) {
    // A folder can be opened read-only too; it fails later, when read_all gets EISDIR.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.is_open()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    std::string text;
    // The limit is the longest a string can be, so the returned bool says nothing useful here and
    // is dropped.
    RZ_TRY_AT(where, read_all(file.get(), text, text.max_size()));
    return text;
}

Result<std::optional<std::string>> read_regular_file_if_exists(const std::filesystem::path& path,
                                                               std::uint64_t limit_bytes,
                                                               Location where) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!file.is_open()) {
        // Kept in a local, because calls made while the error is built may overwrite errno.
        const int error = errno;
        if (error == ENOENT) {
            return std::nullopt;
        }
        // This is how open reports a link at the end of the path under O_NOFOLLOW.
        if (error == ELOOP) {
            return std::unexpected(refused(path, error, "refusing to follow a symbolic link", where));
        }
        return std::unexpected(to_error_stack(IoError::from_errno(error), where));
    }
    struct stat info {};
    // Asks the open descriptor and not the path, so the checks apply to the very file that is
    // read, even if the path is changed meanwhile.
    if (::fstat(file.get(), &info) != 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(refused(path, EINVAL, "not a regular file", where));
    }
    // Shared by the check of the size up front and by the one made during reading.
    const auto too_large = [&] {
        return refused(path, EFBIG, "larger than " + std::to_string(limit_bytes) + " bytes",
                       where);
    };
    if (static_cast<std::uint64_t>(info.st_size) > limit_bytes) {
        return std::unexpected(too_large());
    }
    std::string text;
    // Reserved only after the size check, so the limit also bounds this allocation.
    text.reserve(static_cast<std::size_t>(info.st_size));
    // Catches growth after fstat: with a limit of 100, a file of 80 bytes passes the first check
    // but is refused here if reading yields 120.
    if (!RZ_TRY_AT(where, read_all(file.get(), text, limit_bytes))) {
        return std::unexpected(too_large());
    }
    return text;
}

}  // namespace razuvod
