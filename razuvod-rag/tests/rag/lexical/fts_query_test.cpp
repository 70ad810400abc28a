/*
 * Checks how user text becomes a full-text query, which error messages count as a passing file
 * lock, and how an operation is repeated after such an error. The retry tests run on a fake clock,
 * so the waits between attempts are stepped through exactly without real time passing.
 */
#include "rag/lexical/fts_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/error/rag_error.hpp"
#include "rag/lexical/transient_lock.hpp"
#include "runtime/clock.hpp"

namespace razuvod::rag {
namespace {

TEST(EscapeUserQuery, QuotesEveryTermAndJoinsThemByOr) {
    struct Case {
        std::string text;
        std::string query;
    };
    // A term is whatever stands between blanks, the ideographic space included. Quoting turns
    // operators into plain text, and a quote inside a term is doubled within the outer pair, so
    // "hi" typed with its quotes ends up between three quotes on each side.
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\u3000", ""},
        {"東京", "\"東京\""},
        {" 東京  タワー ", "\"東京\" OR \"タワー\""},
        {"東京\u3000タワー", "\"東京\" OR \"タワー\""},
        {"a+b title:foo -word", "\"a+b\" OR \"title:foo\" OR \"-word\""},
        {"say \"hi\"", "\"say\" OR \"\"\"hi\"\"\""},
        {"!()*/?[\\]^{|}~ AND NEAR", "\"!()*/?[\\]^{|}~\" OR \"AND\" OR \"NEAR\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_user_query(c.text), c.query) << c.text;
    }
}

// The error kind is the same for each case, so the message alone decides the outcome.
ErrorStack failure(std::string message) {
    return fail(RagError::config(std::move(message))).error();
}

TEST(IsTransientLockError, KnowsTheSystemsLockWordings) {
    struct Case {
        std::string message;
        bool transient;
    };
    const std::vector<Case> cases = {
        {"open failed: Permission denied", true},
        {"kind: PermissionDenied", true},
        {"The process cannot access the file: Sharing violation", true},
        {"it is being used by another process", true},
        {"Access is denied. (os error 5)", true},
        {"(OS ERROR 32)", true},
        {"(os error 33)", true},
        {"(os error 50)", false},
        {"database is locked", false},
        {"file is not a database", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_transient_lock_error(failure(c.message)), c.transient) << c.message;
    }
}

TEST(RetryTransientLock, TriesThreeTimesWaitingFiftyThenOneHundredMilliseconds) {
    rt::FakeClock clock;
    int attempts = 0;
    // The retry blocks in its wait until the clock is advanced, so it needs a thread of its own
    // while the test moves the time.
    std::jthread caller([&] {
        auto result = retry_transient_lock<int>(clock, [&]() -> Result<int> {
            ++attempts;
            return fail(RagError::config("Permission denied"));
        });
        EXPECT_FALSE(result);
    });
    // The caller must be asleep before the clock moves; an earlier advance would not count towards
    // its wait.
    clock.wait_for_sleepers(1);
    // One millisecond short of the first wait, so the second attempt must not have run yet.
    clock.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(attempts, 1);
    clock.advance(std::chrono::milliseconds(1));
    clock.wait_for_sleepers(1);
    EXPECT_EQ(attempts, 2);
    clock.advance(std::chrono::milliseconds(100));
    // The third attempt runs on the caller's thread, so the count is final only after the join.
    caller.join();
    EXPECT_EQ(attempts, 3);
}

TEST(RetryTransientLock, OtherFailuresAndSuccessAreReturnedAtOnce) {
    rt::FakeClock clock;
    int attempts = 0;
    auto failed = retry_transient_lock<int>(clock, [&]() -> Result<int> {
        ++attempts;
        // SQLite's own lock message is not among the transient ones, so there is no second attempt
        // and no wait on a clock that nobody advances.
        return fail(RagError::config("database is locked"));
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(attempts, 1);

    auto succeeded = retry_transient_lock<int>(clock, []() -> Result<int> { return 7; });
    EXPECT_EQ(succeeded.value(), 7);
}

}  // namespace
}  // namespace razuvod::rag
