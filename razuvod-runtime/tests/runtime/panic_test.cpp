/*
 * Checks how escaped exceptions become panics, who is told of them, and how a fatal error ends the
 * process. The fixture swaps in a recording hook for the length of a test. Tasks and jobs report
 * to it from their own threads, so its list is guarded by a mutex, while the join handles return
 * the same failures to the caller.
 */
#include "runtime/panic.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/blocking.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {
namespace {

// Records the panics the hook is told of, with the thread that told it, and puts the previous
// hook back afterwards.
class PanicHookTest : public ::testing::Test {
  protected:
    struct Seen {
        std::string thread;
        std::string text;
        // Lets whole lists of records be compared in one check.
        bool operator==(const Seen&) const = default;
    };

    void SetUp() override {
        // The hook captures the fixture, so it must be taken out again before the fixture is
        // destroyed.
        previous_ = set_panic_hook([this](const PanicInfo& info) {
            std::lock_guard lock(mutex_);
            seen_.push_back({std::string(current_task_name()), info.to_string()});
        });
    }
    void TearDown() override { set_panic_hook(std::move(previous_)); }

    std::vector<Seen> seen() {
        // Returns a copy, so the caller can read it after the lock is released.
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    PanicHook previous_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

TEST_F(PanicHookTest, AnExceptionEscapingATaskIsAPanicOnItsThread) {
    auto thrown = spawn("worker", []() -> int { throw std::runtime_error("model lost"); }).join();
    // An int is no std::exception and carries no text, hence the fixed "unknown exception" in the
    // record. Each task is joined before the next starts, which fixes the order of the records.
    auto unknown = spawn_blocking([]() -> int { throw 7; }).join();
    auto aborted = spawn("aborted", []() -> int { throw TaskAborted(); }).join();

    ASSERT_FALSE(thrown);
    EXPECT_TRUE(thrown.error().is_panicked());
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is_panicked());
    ASSERT_FALSE(aborted);
    // A cancellation is no panic.
    EXPECT_EQ(seen(), (std::vector<Seen>{
                          {"worker", "panicked at task \"worker\":\nmodel lost"},
                          {"blocking", "panicked at task \"blocking\":\nunknown exception"},
                      }));
}

TEST_F(PanicHookTest, APanicInsideTheHookGoesToTheInitialHookOnly) {
    int calls = 0;
    // Keeps the fixture's hook, which the call returns, so that it can be put back at the end.
    const PanicHook recording = set_panic_hook([&](const PanicInfo& info) {
        ++calls;
        // A report made from inside the hook does not call the hook again, so `calls` grows by one
        // per outer report; the nested text goes to stderr instead.
        report_panic(PanicInfo{"hook", "again: " + info.payload});
        throw std::runtime_error("hook failed");  // never escapes report_panic
    });
    ::testing::internal::CaptureStderr();
    report_panic(PanicInfo{"here", "first"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "thread 'main' panicked at hook:\nagain: first\n");
    EXPECT_EQ(calls, 1);

    // The hook is used again after it threw.
    ::testing::internal::CaptureStderr();
    report_panic(PanicInfo{"here", "second"});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 2);
    // The replaced hook refers to the local `calls`, so it must not stay installed after this test
    // returns.
    set_panic_hook(recording);
}

TEST(Fatal, ReportsThePanicWithTheCallersLocationAndExitsWith101) {
    // This style runs the test program anew for the child process instead of only forking, which
    // matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(fatal("invariant broken"), ::testing::ExitedWithCode(PANIC_EXIT_STATUS),
                "thread 'main' panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\ninvariant broken");
}

}  // namespace
}  // namespace razuvod::rt
