#pragma once

#include <unistd.h>

#include <string_view>
#include <utility>

#include "error_stack/result.hpp"

namespace razuvod {

// An open file descriptor, closed when dropped unless closed before; -1 holds nothing.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }

    // Closes the descriptor and reports whether that succeeded; on Linux the descriptor is
    // released even when it fails, and EINTR means the close happened.
    bool close();

  private:
    int fd_;
};

// Writes every byte, retrying interrupted and partial writes; the I/O error otherwise.
Result<void> write_all(const FileDescriptor& file, std::string_view bytes,
                       Location where = std::source_location::current());

}  // namespace razuvod
