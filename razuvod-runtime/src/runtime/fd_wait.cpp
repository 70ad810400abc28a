/*
 * Waits in one poll on a descriptor and on sources that signal through wait nodes. An eventfd
 * joins the two: a source or a stop request notifies the waiter, which wakes the poll. Each turn
 * looks at the sources, then at the stop request, and then polls with a timeout taken from the
 * earliest source deadline.
 */
#include "runtime/fd_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <stop_token>

#include "runtime/source_registration.hpp"
#include "runtime/task_context.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// The eventfd that wakes the poll, closed on every way out.
class WakeFd {
  public:
    WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int get() const { return fd_; }
    void drain() const {
        eventfd_t ignored = 0;
        (void)::eventfd_read(fd_, &ignored);
    }

  private:
    int fd_;
};

// Milliseconds until the earliest source deadline, rounded up; -1 for none.
int poll_timeout(const Source* sources, std::size_t count) {
    const auto earliest = detail::earliest_wake(sources, count);
    if (!earliest) {
        return -1;
    }
    // Rounding down would wake the poll early and spin until the deadline: 1.2 ms left gives 2. A
    // passed deadline gives 0, and one beyond INT_MAX just makes the loop poll again.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*earliest - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::expected<FdWaitOutcome, std::error_code> wait_fd(int fd, FdInterest interest,
                                                      std::initializer_list<Source> list) {
    const Source* sources = list.begin();
    const std::size_t count = list.size();
    abort_point();
    if (auto ready = detail::first_ready(sources, count, 0)) {
        return FdWaitOutcome{false, *ready};
    }
    // Declared before the waiter, registration and stop callback, so it is destroyed after them
    // and no late notification meets a closed descriptor.
    const WakeFd wake;
    if (wake.get() < 0) {
        return std::unexpected(last_error());
    }
    detail::Waiter waiter;
    // Set before registering, as a source may notify from then on.
    waiter.set_wake_fd(wake.get());
    const detail::Registration registration(sources, count, waiter);
    std::stop_callback wake_on_stop(current_stop_token(), [&waiter] { waiter.notify(); });

    const short events = interest == FdInterest::Readable ? POLLIN : POLLOUT;
    for (;;) {
        // Looks again after registering, to catch a source that became ready between the first
        // look and the registration.
        if (auto ready = detail::first_ready(sources, count, 0)) {
            return FdWaitOutcome{false, *ready};
        }
        abort_point();
        pollfd fds[2] = {{fd, events, 0}, {wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, poll_timeout(sources, count)) < 0) {
            // A signal interrupted the poll; going round again also recomputes the timeout.
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (fds[1].revents != 0) {
            // An undrained eventfd stays readable and would make every later poll return at once.
            wake.drain();
        }
        if (fds[0].revents != 0) {
            // A source that became ready at the same moment wins, as the order promises.
            if (auto ready = detail::first_ready(sources, count, 0)) {
                return FdWaitOutcome{false, *ready};
            }
            abort_point();
            return FdWaitOutcome{true, 0};
        }
    }
}

}  // namespace razuvod::rt
