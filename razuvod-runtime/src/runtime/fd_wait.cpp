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
#include <vector>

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

// Keeps one waiter attached to every source while the poll sleeps.
class Attached {
  public:
    Attached(std::initializer_list<Source> sources, detail::Waiter& waiter)
        : sources_(sources), nodes_(sources.size()) {
        std::size_t i = 0;
        for (const Source& source : sources_) {
            nodes_[i].waiter = &waiter;
            source.ops().attach(source, nodes_[i]);
            ++i;
        }
    }
    ~Attached() {
        std::size_t i = 0;
        for (const Source& source : sources_) {
            source.ops().detach(source, nodes_[i]);
            ++i;
        }
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

  private:
    std::initializer_list<Source> sources_;
    std::vector<detail::WaitNode> nodes_;
};

std::optional<std::size_t> first_ready(std::initializer_list<Source> sources) {
    std::size_t i = 0;
    for (const Source& source : sources) {
        if (source.ready()) {
            return i;
        }
        ++i;
    }
    return std::nullopt;
}

// Milliseconds until the earliest source deadline, rounded up; -1 for none.
int poll_timeout(std::initializer_list<Source> sources) {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const Source& source : sources) {
        if (source.ops().wake_time == nullptr) {
            continue;
        }
        if (auto at = source.ops().wake_time(source)) {
            earliest = earliest ? std::min(*earliest, *at) : *at;
        }
    }
    if (!earliest) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*earliest - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::expected<FdWaitOutcome, std::error_code> wait_fd(int fd, FdInterest interest,
                                                      std::initializer_list<Source> sources) {
    abort_point();
    if (auto ready = first_ready(sources)) {
        return FdWaitOutcome{false, *ready};
    }
    const WakeFd wake;
    if (wake.get() < 0) {
        return std::unexpected(last_error());
    }
    detail::Waiter waiter;
    waiter.set_wake_fd(wake.get());
    const Attached attached(sources, waiter);
    std::stop_callback wake_on_stop(current_stop_token(), [&waiter] { waiter.notify(); });

    const short events = interest == FdInterest::Readable ? POLLIN : POLLOUT;
    for (;;) {
        if (auto ready = first_ready(sources)) {
            return FdWaitOutcome{false, *ready};
        }
        abort_point();
        pollfd fds[2] = {{fd, events, 0}, {wake.get(), POLLIN, 0}};
        const int count = ::poll(fds, 2, poll_timeout(sources));
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_error());
        }
        if (fds[1].revents != 0) {
            wake.drain();
        }
        if (fds[0].revents != 0) {
            // A source that became ready at the same moment wins, as the order promises.
            if (auto ready = first_ready(sources)) {
                return FdWaitOutcome{false, *ready};
            }
            abort_point();
            return FdWaitOutcome{true, 0};
        }
    }
}

}  // namespace razuvod::rt
