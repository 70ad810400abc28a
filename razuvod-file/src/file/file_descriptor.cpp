/*
 * Closes descriptors and writes whole buffers with the POSIX calls, reporting a failed write as an
 * error stack at the caller's location.
 */
#include "file/file_descriptor.hpp"

#include <cerrno>
#include <system_error>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod {

bool FileDescriptor::close() {
    // The field is emptied before the call, so neither the destructor nor a second close() can hit
    // a number that the system has since given to another file.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR;
}

Result<void> write_all(const FileDescriptor& file, std::string_view bytes, Location where) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return std::unexpected(to_error_stack(IoError::last_os_error(), where));
        }
        // Without this exit a write that makes no progress would be repeated forever.
        if (written == 0) {
            return std::unexpected(to_error_stack(
                IoError(std::make_error_code(std::errc::io_error), "failed to write whole buffer"),
                where));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace razuvod
