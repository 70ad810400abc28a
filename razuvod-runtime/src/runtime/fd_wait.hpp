#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <system_error>

#include "runtime/select.hpp"

namespace razuvod::rt {

// What a file descriptor is waited for.
enum class FdInterest { Readable, Writable };

// Which side of wait_fd became ready: the descriptor, or the source at this index.
struct FdWaitOutcome {
    bool fd_ready = false;
    std::size_t source = 0;
};

// Waits until `fd` is ready for `interest` (or has hung up or failed, which the next read or
// write reports) or one of `sources` is ready, whichever comes first; sources are looked at
// before the descriptor. Stop-aware like select: an abort of the current task ends the wait
// at once with TaskAborted. Fails only when the wake-up eventfd or poll() fails.
std::expected<FdWaitOutcome, std::error_code> wait_fd(int fd, FdInterest interest,
                                                      std::initializer_list<Source> sources = {});

}  // namespace razuvod::rt
