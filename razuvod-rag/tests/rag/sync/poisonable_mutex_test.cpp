// The lock of the in-memory stores: an exception escaping work under it poisons it for good.

#include "rag/sync/poisonable_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "../expect_rag_error.hpp"

namespace razuvod::rag {
namespace {

TEST(PoisonableMutexTest, FailsEveryCallAfterAnExceptionEscapedWorkUnderIt) {
    PoisonableMutex mutex;
    int runs = 0;
    const auto count_run = [&]() -> Result<int> { return ++runs; };
    EXPECT_EQ(mutex.locked(count_run), 1);
    // A failure returned as a result leaves the lock usable.
    EXPECT_FALSE(mutex.locked([]() -> Result<void> { return fail(RagError::config("no")); }));
    EXPECT_EQ(mutex.locked(count_run), 2);
    // An exception caught inside the work escapes nothing.
    EXPECT_TRUE(mutex.locked([]() -> Result<void> {
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
        return {};
    }));

    EXPECT_THROW(mutex.locked([]() -> Result<void> { throw std::bad_alloc(); }), std::bad_alloc);
    testing::expect_rag_error(mutex.locked(count_run), RagError::Kind::LockPoisoned,
                              "Lock poisoned");
    testing::expect_rag_error(mutex.locked(count_run), RagError::Kind::LockPoisoned,
                              "Lock poisoned");
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace razuvod::rag
