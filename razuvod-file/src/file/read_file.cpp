#include "file/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"

namespace razuvod {

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                       Location where) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return std::unexpected(to_error_stack(IoError::last_os_error(), where));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int read_errno = errno;
            ::close(fd);
            return std::unexpected(to_error_stack(IoError::from_errno(read_errno), where));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace razuvod
