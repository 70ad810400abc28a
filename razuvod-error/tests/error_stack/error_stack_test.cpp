/*
 * Checks how error stacks are created, extended, joined, cloned and released. The tests call the
 * extending operations on temporaries or moved stacks and use the stack handed back, so calls can
 * be strung together. Most pass explicit locations and no live backtrace, which lets whole caller
 * lists be compared exactly. Pointer comparisons tell shared parts from copied ones.
 */
#include "error_stack/error_stack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "error_stack/result.hpp"
#include "test_errors.hpp"
#include "test_locations.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;
using testing::TrackedError;

using testing::kA;
using testing::kB;
using testing::kC;

// A displayed stack with no backtrace and `where` as its only caller, so a test knows its full
// starting state.
ErrorStack plain(const char* message, Location where) {
    return ErrorStack::from_root(std::make_shared<const TestError>(message), Backtrace::disabled(),
                                 true, where);
}

// Gives EXPECT_EQ a vector to compare with callers(), since a bare braced list cannot be a macro
// operand there.
std::vector<Location> locations(std::initializer_list<Location> list) {
    return list;
}

TEST(ErrorStackCreate, RecordsTheCallSiteOnce) {
    // The create call must stay on the very next line, because its location is that of the call
    // itself.
    const std::uint32_t line = __LINE__ + 1;
    const ErrorStack stack = ErrorStack::create(TestError("x"));
    ASSERT_EQ(stack.callers().size(), 1U);
    EXPECT_EQ(stack.callers()[0].line, line);
    EXPECT_STREQ(stack.callers()[0].file, __FILE__);
    EXPECT_TRUE(stack.display());
    EXPECT_FALSE(stack.contexts().has_value());
    EXPECT_EQ(stack.next(), nullptr);
    EXPECT_TRUE(stack.error().is<TestError>());
}

TEST(ErrorStackCreate, KeepsABacktraceOnlyWhenTheSwitchCapturesOne) {
    const ErrorStack stack = ErrorStack::create(TestError("x"));
    // The process-wide switch decides which branch runs, so the test holds however the process was
    // started.
    if (backtrace_enabled()) {
        ASSERT_NE(stack.backtrace(), nullptr);
        EXPECT_EQ(stack.backtrace()->status(), Backtrace::Status::Captured);
    } else {
        EXPECT_EQ(stack.backtrace(), nullptr);
        EXPECT_EQ(stack.to_string().find("Backtrace:"), std::string::npos);
        EXPECT_EQ(stack.debug_string().find("Backtrace:"), std::string::npos);
    }
}

TEST(ErrorStackCreate, ExplicitBacktraceIsKeptOnlyWhenCaptured) {
    const SharedError error = std::make_shared<const TestError>("x");
    // Disabled and unsupported backtraces are both dropped and read back as nullptr, so a reader
    // need not tell them apart.
    EXPECT_EQ(ErrorStack::from_root(error, Backtrace::disabled(), true, kA).backtrace(), nullptr);
    EXPECT_EQ(ErrorStack::from_root(error, Backtrace::unsupported(), true, kA).backtrace(),
              nullptr);
    // Hand-made frames count as captured, which gives a stored backtrace even when the switch is
    // off.
    const ErrorStack captured =
        ErrorStack::from_root(error, Backtrace::from_frames({"f"}), true, kA);
    ASSERT_NE(captured.backtrace(), nullptr);
    EXPECT_EQ(captured.backtrace()->frames(), std::vector<std::string>{"f"});
}

TEST(ErrorStackCreate, NoDisplayClearsTheFlag) {
    EXPECT_FALSE(ErrorStack::create_no_display(TestError("x")).display());
}

// Returns the raw error type, so the conversion to ErrorStack happens inside std::expected, where
// no call site can be passed along.
Result<int> convert_implicitly() {
    return std::unexpected(OtherError(4));
}

TEST(ErrorStackCreate, ImplicitConversionRecordsOneFixedLocation) {
    const ErrorStack first = TestError("x");
    const Result<int> second = convert_implicitly();
    ASSERT_FALSE(second.has_value());
    // Direct conversion and conversion through std::unexpected must leave the same single caller.
    for (const ErrorStack* stack : {&first, &second.error()}) {
        EXPECT_EQ(stack->callers(), locations({ErrorStack::conversion_location()}));
        EXPECT_TRUE(stack->display());
        EXPECT_EQ(stack->next(), nullptr);
    }
    // This test's own file name, error_stack_test.cpp, does not contain the searched text, so a
    // match rules out the converting lines above.
    EXPECT_NE(std::string(ErrorStack::conversion_location().file).find("error_stack.cpp"),
              std::string::npos);
    EXPECT_TRUE(second.error().error().is<OtherError>());
}

TEST(ErrorStackAddError, KeepsTheOldStackUnchangedAsTheCause) {
    // Carries a backtrace, a context and two callers, so the loss of any of them under the new
    // root would show.
    ErrorStack old = ErrorStack::from_root(std::make_shared<const TestError>("x"),
                                           Backtrace::from_frames({"f"}), true, kA)
                         .push_context("ctx", kB);
    const std::string old_debug = old.debug_string();
    // Compared again after the move: the cause must hold the same backtrace object, not an equal
    // copy.
    const Backtrace* old_backtrace = old.backtrace();

    const ErrorStack stack = std::move(old).add_error(OtherError(1), kC);
    EXPECT_TRUE(stack.error().is<OtherError>());
    // The new root starts afresh with one caller and no contexts, and the backtrace stays with the
    // cause, where it was captured.
    EXPECT_EQ(stack.callers(), locations({kC}));
    EXPECT_FALSE(stack.contexts().has_value());
    EXPECT_EQ(stack.backtrace(), nullptr);
    EXPECT_TRUE(stack.display());
    ASSERT_NE(stack.next(), nullptr);
    EXPECT_EQ(stack.next()->debug_string(), old_debug);
    EXPECT_EQ(stack.next()->backtrace(), old_backtrace);
    EXPECT_EQ(stack.next()->contexts(), std::vector<std::string>{"ctx"});
}

TEST(ErrorStackAddError, NoDisplayClearsTheFlagOfTheNewStackOnly) {
    // The cause starts with its flag set, so clearing the flag on the wrong stack would be
    // noticed.
    const ErrorStack stack = plain("x", kA).add_error_no_display(OtherError(1), kB);
    EXPECT_FALSE(stack.display());
    ASSERT_NE(stack.next(), nullptr);
    EXPECT_TRUE(stack.next()->display());
}

TEST(ErrorStackPushContext, CreatesTheListThenAppends) {
    // Each push adds one context and one caller. As creation already recorded a caller, two pushes
    // give two contexts and three callers.
    ErrorStack stack = plain("x", kA).push_context("first", kB);
    EXPECT_EQ(stack.contexts(), std::vector<std::string>{"first"});
    EXPECT_EQ(stack.callers(), locations({kA, kB}));

    stack = std::move(stack).push_context("second", kC);
    EXPECT_EQ(stack.contexts(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(stack.callers(), locations({kA, kB, kC}));
}

TEST(ErrorStackChain, WithoutCauseOtherBecomesTheCause) {
    // The joining location goes to the receiving stack; the joined one keeps its caller list as it
    // was.
    const ErrorStack stack = plain("new", kA).chain(plain("earlier", kB), kC);
    EXPECT_EQ(stack.callers(), locations({kA, kC}));
    ASSERT_NE(stack.next(), nullptr);
    EXPECT_EQ(stack.next()->error().to_string(), "earlier");
    EXPECT_EQ(stack.next()->callers(), locations({kB}));
}

TEST(ErrorStackChain, OtherGoesBehindTheLastCauseAndEveryStackOfTheChainGetsTheLocation) {
    const Location where("chain.cpp", 1, 1);
    // Each add_error puts the new error on top, so from the top the chain reads third,
    // OtherError(2), first, with callers kC, kB and kA.
    ErrorStack two_causes =
        plain("first", kA).add_error(OtherError(2), kB).add_error(TestError("third"), kC);
    // Has two callers of its own, so the checks below can show that joining adds no third one.
    const ErrorStack other = plain("other", kB).add_caller(kC);

    const ErrorStack stack = std::move(two_causes).chain(other, where);
    EXPECT_EQ(stack.callers(), locations({kC, where}));
    ASSERT_NE(stack.next(), nullptr);
    EXPECT_EQ(stack.next()->callers(), locations({kB, where}));
    ASSERT_NE(stack.next()->next(), nullptr);
    EXPECT_EQ(stack.next()->next()->callers(), locations({kA, where}));
    // Three steps down from the top, past the three stacks that gained `where`, comes the joined
    // stack, which did not.
    const ErrorStack* joined = stack.next()->next()->next();
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->error().to_string(), "other");
    EXPECT_EQ(joined->callers(), locations({kB, kC}));
    EXPECT_EQ(joined->next(), nullptr);
}

TEST(ErrorStackClone, ExtendingTheCloneLeavesTheOriginalUnchanged) {
    const ErrorStack original = ErrorStack::from_root(std::make_shared<const TestError>("x"),
                                                      Backtrace::from_frames({"f"}), false, kA)
                                    .add_error(OtherError(1), kB);
    ErrorStack clone = original.clone();
    clone = std::move(clone).add_caller(kC).push_context("more", kC);
    // chain also writes its location into the causes, so a cause shared with the original would
    // show an extra caller there.
    clone = std::move(clone).chain(plain("joined", kA), kC);

    EXPECT_EQ(original.callers(), locations({kB}));
    EXPECT_FALSE(original.contexts().has_value());
    ASSERT_NE(original.next(), nullptr);
    EXPECT_EQ(original.next()->callers(), locations({kA}));
    EXPECT_EQ(original.next()->next(), nullptr);

    // The root error and the backtraces are the same objects in both, while the cause stacks are
    // separate; that is why extending one cannot change the other.
    EXPECT_EQ(&clone.error(), &original.error());
    EXPECT_EQ(clone.next()->backtrace(), original.next()->backtrace());
    EXPECT_NE(clone.next(), original.next());
    EXPECT_EQ(clone.display(), original.display());
    EXPECT_FALSE(clone.next()->display());
}

TEST(ErrorStackClone, CopyAssignmentIsADeepCopy) {
    const ErrorStack source = plain("x", kA).add_error(OtherError(1), kB);
    // Starts with different content and no cause, so the assignment has to replace everything.
    ErrorStack target = plain("y", kC);
    target = source;
    EXPECT_EQ(target.debug_string(), source.debug_string());
    // Equal debug text would also result from a shared cause; different addresses prove that it
    // was copied.
    EXPECT_NE(target.next(), source.next());
}

TEST(ErrorStackRelease, TheRootLivesUntilTheLastCloneIsReleased) {
    auto alive = std::make_shared<std::atomic<int>>(0);
    // The temporary TrackedError is gone by the time the count is read, so the 1 below is the root
    // held by the stack. Holding the stacks by unique_ptr lets the test choose when each is
    // released.
    auto original = std::make_unique<ErrorStack>(ErrorStack::create(TrackedError(alive)));
    EXPECT_EQ(*alive, 1);
    auto clone = std::make_unique<ErrorStack>(original->clone());
    // Still 1, because cloning shares the root and constructs no second one.
    EXPECT_EQ(*alive, 1);
    original.reset();
    EXPECT_EQ(*alive, 1);
    clone.reset();
    EXPECT_EQ(*alive, 0);
}

TEST(ErrorStackRelease, ReleasingTheStackReleasesItsCauses) {
    auto alive = std::make_shared<std::atomic<int>>(0);
    {
        // Two tracked errors lie below an untracked top, so the 2 counts causes only, and reaching
        // 0 requires the release to go down the whole chain.
        const ErrorStack stack = ErrorStack::create(TrackedError(alive))
                                     .add_error(TrackedError(alive))
                                     .add_error(OtherError(1));
        EXPECT_EQ(*alive, 2);
    }
    EXPECT_EQ(*alive, 0);
}

}  // namespace
}  // namespace razuvod
