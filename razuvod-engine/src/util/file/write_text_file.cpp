#include "util/file/write_text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "runtime/blocking.hpp"

namespace razuvod::engine {
namespace {

// An open file descriptor, closed when it goes out of scope unless closed before.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }

    // Closes the descriptor and reports a failure; on Linux the descriptor is released even
    // then, and EINTR means the close happened.
    bool close() {
        const int result = ::close(std::exchange(fd_, -1));
        return result == 0 || errno == EINTR;
    }

  private:
    int fd_;
};

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(to_error_stack(IoError::last_os_error()));
        }
        if (written == 0) {
            return std::unexpected(to_error_stack(IoError(std::make_error_code(std::errc::io_error),
                                                          "failed to write whole buffer")));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Writes go straight to the descriptor, so nothing is buffered here: closing is the flush.
    if (!file.close()) {
        return std::unexpected(to_error_stack(IoError::last_os_error()));
    }
    return {};
}

}  // namespace

Result<void> write_all_utf8_bom_with_os_default_sync(const std::filesystem::path& path,
                                                     std::string_view bytes, Location where) {
    return add_caller(write_whole_file(path, bytes), where);
}

PendingFileWrite write_all_utf8_bom_with_os_default(std::filesystem::path path, std::string text) {
    return PendingFileWrite(
        rt::spawn_blocking([path = std::move(path), text = std::move(text)]() -> Result<void> {
            return write_whole_file(path, text);
        }));
}

Result<void> PendingFileWrite::wait(Location where) {
    auto joined = handle_.join();
    if (!joined) {
        return std::unexpected(to_error_stack(
            IoError(std::make_error_code(std::errc::io_error), "background task failed"), where));
    }
    return add_caller(std::move(*joined), where);
}

}  // namespace razuvod::engine
