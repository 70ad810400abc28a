#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "error_stack/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/fd_wait.hpp"

namespace razuvod::engine::llm::process {

// One connected local stream socket, closed when dropped. Reads and writes wait for the
// socket with the runtime's stop-aware fd wait, so an aborted task leaves them at once
// (TaskAborted); writes never raise SIGPIPE. One reader and one writer at a time.
class LocalStream {
  public:
    // Takes ownership of a connected stream socket.
    explicit LocalStream(int fd) noexcept : fd_(fd) {}
    LocalStream(LocalStream&& other) noexcept;
    LocalStream& operator=(LocalStream&& other) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream();

    int fd() const noexcept { return fd_; }

    // From now on a read or write that would wait past `deadline` on `clock` fails with a
    // timed-out I/O error instead.
    void set_deadline(const rt::Clock& clock, rt::Instant deadline) noexcept {
        clock_ = &clock;
        deadline_ = deadline;
    }

    // Reads at least one byte, at most `buffer.size()`; 0 means the peer closed its end.
    // Failures are non-displayed I/O error stacks.
    Result<std::size_t> read_some(std::span<std::uint8_t> buffer);
    // Whether the peer closed its end and nothing is left to read; does not wait.
    Result<bool> peer_closed() const;
    // Writes every byte; a write that takes nothing is a write-zero I/O error.
    Result<void> write_all(std::span<const std::uint8_t> bytes);

  private:
    Result<void> wait_for(rt::FdInterest interest) const;

    int fd_ = -1;
    const rt::Clock* clock_ = nullptr;
    rt::Instant deadline_{};
};

}  // namespace razuvod::engine::llm::process
