/*
 * Checks a wait that covers a file descriptor and runtime sources at once. Each test makes one
 * side ready, through a socket peer, a channel, a clock or an abort, and looks at which one ended
 * the wait. The helper tasks may run before or during the wait, and the expected outcome is the
 * same in both cases.
 */
#include "runtime/fd_wait.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

// Both ends of a connected stream socket pair, closed at the end of the test.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::array<int, 2> fds{};
};

TEST(WaitFd, ReturnsForTheDescriptorOrTheSourceThatIsReady) {
    SocketPair pair;
    auto [tx, rx] = Channel<int>(1);

    // Nothing readable yet, the peer writes from another task.
    auto writer = spawn("writer", [&] { return ::write(pair.fds[1], "x", 1); });
    // The channel is empty and its sender alive, so only the written byte can end this wait.
    auto readable = wait_fd(pair.fds[0], FdInterest::Readable, {rx.when_readable()});
    ASSERT_TRUE(readable);
    EXPECT_TRUE(readable->fd_ready);
    EXPECT_EQ(writer.join(), 1);

    // With both ready, the source wins.
    ASSERT_TRUE(tx.send(7));
    // The byte was never read, so the descriptor is still readable when the 7 makes the source
    // ready too.
    auto both = wait_fd(pair.fds[0], FdInterest::Readable, {rx.when_readable()});
    ASSERT_TRUE(both);
    EXPECT_FALSE(both->fd_ready);
    // The index counts within the list of sources passed in, so the only one is 0.
    EXPECT_EQ(both->source, 0u);

    // A writable socket needs no peer action.
    auto writable = wait_fd(pair.fds[0], FdInterest::Writable);
    ASSERT_TRUE(writable);
    EXPECT_TRUE(writable->fd_ready);
}

TEST(WaitFd, SourceBecomingReadyWakesThePoll) {
    SocketPair pair;
    auto [tx, rx] = Channel<int>(1);
    auto sender =
        spawn("sender", [tx = std::move(tx)]() mutable { return tx.send(1).has_value(); });
    // Nothing is written to the pair, so a wait that watched only the descriptor would hang here.
    auto outcome = wait_fd(pair.fds[0], FdInterest::Readable, {rx.when_readable()});
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->fd_ready);
    EXPECT_EQ(sender.join(), true);
}

TEST(WaitFd, FakeClockDeadlineWakesThePoll) {
    SocketPair pair;
    FakeClock clock;
    // The deadline is fixed before the advancer starts. Computed later, it could lie 5 s past a
    // clock that has already moved and never be reached.
    const Instant deadline = clock.now() + std::chrono::seconds(5);
    auto advancer = spawn("advancer", [&] { clock.advance(std::chrono::seconds(5)); });
    auto outcome = wait_fd(pair.fds[0], FdInterest::Readable, {when_reached(clock, deadline)});
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->fd_ready);
    ASSERT_TRUE(advancer.join());
}

TEST(WaitFd, AbortEndsAPendingWait) {
    SocketPair pair;
    auto [started_tx, started_rx] = Channel<int>(1);
    auto waiting = spawn("waiting", [&, started_tx = std::move(started_tx)]() mutable {
        (void)started_tx.send(1);
        return wait_fd(pair.fds[0], FdInterest::Readable).has_value();
    });
    // The message shows that the task body is running, so the abort meets a started task rather
    // than one that has yet to begin.
    ASSERT_TRUE(started_rx.recv());
    waiting.abort();
    auto joined = waiting.join();
    ASSERT_FALSE(joined);
    // The lambda's own bool is lost: the abort ends the task from inside the wait, and the join
    // reports a cancellation instead.
    EXPECT_TRUE(joined.error().is_cancelled());
}

}  // namespace
}  // namespace razuvod::rt
