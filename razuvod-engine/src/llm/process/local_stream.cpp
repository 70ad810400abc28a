/*
 * Reads and writes a connected socket without blocking in the socket calls themselves. Each
 * operation tries the call first and goes to wait_for only when the kernel reports that it would
 * block, then tries again. The optional deadline is therefore applied only while waiting: data
 * that is already there is returned even after it has passed.
 */
#include "llm/process/local_stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "foreign/io_error.hpp"
#include "runtime/fd_wait.hpp"

namespace razuvod::engine::llm::process {
namespace {

std::unexpected<ErrorStack> io_failure(int error,
                                       Location where = std::source_location::current()) {
    return fail_no_display(IoError::from_errno(error), where);
}

}  // namespace

LocalStream::LocalStream(LocalStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), clock_(other.clock_), deadline_(other.deadline_) {}

LocalStream& LocalStream::operator=(LocalStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        clock_ = other.clock_;
        deadline_ = other.deadline_;
    }
    return *this;
}

LocalStream::~LocalStream() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<void> LocalStream::wait_for(rt::FdInterest interest) const {
    // No clock means no deadline, so the wait has no time limit of its own.
    if (clock_ == nullptr) {
        if (auto waited = rt::wait_fd(fd_, interest); !waited) {
            return fail_no_display(IoError(waited.error()));
        }
        return {};
    }
    auto waited = rt::wait_fd(fd_, interest, {rt::when_reached(*clock_, deadline_)});
    if (!waited) {
        return fail_no_display(IoError(waited.error()));
    }
    // Readiness is tested first, so a descriptor that is ready counts as success even if the
    // deadline has come as well.
    if (!waited->fd_ready) {
        return fail_no_display(
            IoError(std::make_error_code(std::errc::timed_out), "deadline has elapsed"));
    }
    return {};
}

Result<std::size_t> LocalStream::read_some(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // 0 means the peer has ended its side, provided the buffer is not empty.
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            RZ_TRY(wait_for(rt::FdInterest::Readable));
        } else if (errno != EINTR) {
            return io_failure(errno);
        }
    }
}

Result<bool> LocalStream::peer_closed() const {
    for (;;) {
        std::uint8_t byte = 0;
        const ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        if (got >= 0) {
            // MSG_PEEK leaves the byte for the next read. Unread data hides a close: the result is
            // false until that data has been read.
            return got == 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return io_failure(errno);
        }
    }
}

Result<void> LocalStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
        // would by default end the process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            // A send may take only part: if 4 of 10 bytes go, the next round sends the remaining
            // 6. A later failure leaves the sent part with the peer.
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
        } else if (sent == 0) {
            return fail_no_display(
                IoError(std::make_error_code(std::errc::io_error), "failed to write whole buffer"));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            RZ_TRY(wait_for(rt::FdInterest::Writable));
        } else if (errno != EINTR) {
            return io_failure(errno);
        }
    }
    return {};
}

}  // namespace razuvod::engine::llm::process
