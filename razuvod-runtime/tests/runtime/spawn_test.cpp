/*
 * Checks what join hands back for a spawned task, a value or an error that tells a panic from a
 * cancellation, and what becomes of a task's resources when it is aborted, detached or done.
 * Latches hold the test until a task has reached a known point, so that an abort cannot come too
 * early. Channels keep a task blocked until the test sends to it or aborts it. Thread name and
 * stack size are read from inside the task, on the thread being checked.
 */
#include "runtime/spawn.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "runtime/channel.hpp"
#include "runtime/os_thread.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {
namespace {

// Sets a flag when destroyed: stands for any RAII cleanup a task holds.
struct Guard {
    // Atomic because the destructor writes it on the task's thread; the referenced flag has to
    // outlive the task.
    std::atomic<bool>& ran;
    ~Guard() { ran = true; }
};

struct JoinCase {
    const char* name;
    std::function<int()> body;
    // Empty when the task is expected to fail; only then are the two error strings compared.
    std::optional<int> value;
    std::string error_text;
    std::string error_debug;

    friend void PrintTo(const JoinCase& c, std::ostream* out) { *out << c.name; }
};

class SpawnJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(SpawnJoin, ReportsTheResultOrWhyThereIsNone) {
    const JoinCase& c = GetParam();
    auto joined = spawn("worker", c.body).join();
    if (c.value) {
        EXPECT_EQ(joined, *c.value);
        return;
    }
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().task_name(), "worker");
    EXPECT_EQ(joined.error().text(), c.error_text);
    EXPECT_EQ(joined.error().debug(), c.error_debug);
}

// An exception derived from std::exception gives its what() as the message, and a thrown int
// becomes "unknown exception". TaskAborted is reported as a cancellation, not as a panic, although
// it too leaves the body as an exception.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SpawnJoin,
    testing::Values(
        JoinCase{"value", [] { return 42; }, 42, "", ""},
        JoinCase{"escaped_exception", []() -> int { throw std::runtime_error("model \"x\" lost"); },
                 std::nullopt, "task \"worker\" panicked: model \"x\" lost",
                 R"(JoinError::Panicked { task: "worker", message: "model \"x\" lost" })"},
        JoinCase{"escaped_non_exception", []() -> int { throw 7; }, std::nullopt,
                 "task \"worker\" panicked: unknown exception",
                 R"(JoinError::Panicked { task: "worker", message: "unknown exception" })"},
        JoinCase{"task_aborted_itself", []() -> int { throw TaskAborted{}; }, std::nullopt,
                 "task \"worker\" was cancelled", R"(JoinError::Cancelled { task: "worker" })"}),
    [](const testing::TestParamInfo<JoinCase>& info) { return info.param.name; });

TEST(Spawn, AbortOfATaskBlockedInRecvRunsItsGuards) {
    auto [tx, rx] = Channel<int>(1);
    std::atomic<bool> guard_ran = false;
    // Stays false only if the abort passes through a handler for std::exception, so ordinary error
    // handling in a task body cannot keep the task alive. A plain bool is enough, as it is read
    // after join.
    bool exception_handler_swallowed_it = false;
    std::latch guarded(1);
    auto task = spawn("blocked", [&, rx = std::move(rx)]() mutable {
        Guard guard{guard_ran};
        guarded.count_down();
        try {
            (void)rx.recv();
        } catch (const std::exception&) {
            exception_handler_swallowed_it = true;
        }
    });
    // Without this wait the abort could arrive before the guard is constructed, and guard_ran
    // would stay false.
    guarded.wait();
    task.abort();
    auto joined = task.join();
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().is_cancelled());
    EXPECT_TRUE(guard_ran);
    EXPECT_FALSE(exception_handler_swallowed_it);
}

TEST(Spawn, GuardThatWaitsWhileUnwindingAnAbortFinishesItsWait) {
    auto [block_tx, block_rx] = Channel<int>(1);
    auto [report_tx, report_rx] = Channel<std::string>(1);
    struct ReportOnExit {
        Sender<std::string>& report;
        // Runs while the abort is already unwinding the task. The send has to complete and not be
        // aborted in its turn: an exception leaving this destructor would terminate the process.
        ~ReportOnExit() { (void)report.send("cleaned up"); }
    };
    std::latch guarded(1);
    auto task = spawn("reporter", [&, block_rx = std::move(block_rx)]() mutable {
        ReportOnExit on_exit{report_tx};
        guarded.count_down();
        (void)block_rx.recv();
    });
    guarded.wait();
    task.abort();
    EXPECT_TRUE(task.join().error().is_cancelled());
    EXPECT_EQ(report_rx.recv(), "cleaned up");
}

TEST(Spawn, CallerAbortedWhileJoiningLeavesTheJoinedTaskRunning) {
    auto [go_tx, go_rx] = Channel<int>(1);
    auto inner = spawn("inner", [go_rx = std::move(go_rx)]() mutable { return *go_rx.recv(); });
    std::latch joining(1);
    auto outer = spawn("outer", [&] {
        // Counted down just before the join, so the abort may land shortly before that wait or
        // during it.
        joining.count_down();
        return inner.join().has_value();
    });
    joining.wait();
    outer.abort();
    EXPECT_TRUE(outer.join().error().is_cancelled());

    // No value has been sent yet, so inner must still be waiting in recv; had the abort passed
    // from outer to inner, it would have finished. The handle also stays joinable after the
    // interrupted join.
    EXPECT_FALSE(inner.is_finished());
    ASSERT_TRUE(go_tx.send(5));
    EXPECT_EQ(inner.join(), 5);
}

TEST(Spawn, DroppedHandleDetachesTheTask) {
    auto [in_tx, in_rx] = Channel<int>(1);
    auto [out_tx, out_rx] = Channel<int>(1);
    {
        // The handle is destroyed at the end of this block, before any input is sent. Receiving 1
        // + 1 = 2 afterwards shows that the task went on without it.
        auto detached = spawn("detached", [in_rx = std::move(in_rx), out_tx = out_tx]() mutable {
            (void)out_tx.send(*in_rx.recv() + 1);
        });
    }
    ASSERT_TRUE(in_tx.send(1));
    EXPECT_EQ(out_rx.recv(), 2);
}

TEST(Spawn, TaskResourcesAreReleasedWhenJoinReturns) {
    auto [tx, rx] = Channel<int>(1);
    // The task owns a copy of the sender and the test drops its own. senders_gone can then be true
    // right after join only if the task's closure was destroyed before join returned.
    auto task = spawn("owner", [tx = tx] {});
    { auto ours = std::move(tx); }
    ASSERT_TRUE(task.join());
    EXPECT_TRUE(rx.senders_gone());
}

struct NameCase {
    const char* label;
    std::string task_name;
    std::string os_name;

    friend void PrintTo(const NameCase& c, std::ostream* out) { *out << c.task_name; }
};

class SpawnThreadName : public testing::TestWithParam<NameCase> {};

TEST_P(SpawnThreadName, FitsTheKernelLimitWithoutSplittingACharacter) {
    const NameCase& c = GetParam();
    auto names = spawn(c.task_name, [] {
        // Linux thread names hold 15 bytes and a terminator. "TranscriptSummarize" is therefore
        // cut to its first 15 bytes for the system, while current_task_name still returns it
        // whole.
        char os_name[16] = {};
        pthread_getname_np(pthread_self(), os_name, sizeof os_name);
        return std::make_pair(std::string(current_task_name()), std::string(os_name));
    });
    EXPECT_EQ(names.join(), std::make_pair(c.task_name, c.os_name));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpawnThreadName,
    testing::Values(NameCase{"fits", "Transcriber", "Transcriber"},
                    NameCase{"cut", "TranscriptSummarize", "TranscriptSumma"},
                    // 1 + 5 * 3 bytes: the fifth katakana would be split
                    NameCase{"cut_before_character", "aアイウエオ", "aアイウエ"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.label; });

TEST(Spawn, ThreadStackHasTheRuntimesBoundedSize) {
    auto stack_size = spawn("stack", [] {
        pthread_attr_t attributes;
        // Fills in the attributes of the running thread, not the defaults for new ones; they must
        // be destroyed after use.
        pthread_getattr_np(pthread_self(), &attributes);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        return size;
    });
    EXPECT_EQ(stack_size.join(), detail::task_stack_size);
}

}  // namespace
}  // namespace razuvod::rt
