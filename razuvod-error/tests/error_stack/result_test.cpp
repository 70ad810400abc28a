/*
 * Checks the operations that work on a Result while an error travels up: add_caller, with_context,
 * change_context, change_context_if, fail and the RZ_TRY macros. A success goes through them
 * untouched. On a failure, add_caller and with_context extend the same stack by a location, while
 * a change of context puts a new stack on top and keeps the old one as its cause. Most tests begin
 * with failure(), whose single caller is kA, and pass kB to the operation, so the source of each
 * location can be told apart. Several compare line numbers, so their paired lines must stay
 * together.
 */
#include "error_stack/result.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "test_errors.hpp"
#include "test_locations.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;

using testing::kA;
using testing::kB;

// A failure made at kA, without a backtrace.
Result<int> failure(const char* message = "x") {
    return std::unexpected(ErrorStack::from_root(std::make_shared<const TestError>(message),
                                                 Backtrace::disabled(), true, kA));
}

// Counts how often each callback runs; a success must leave the three at zero.
struct Calls {
    int context = 0;
    int error = 0;
    int predicate = 0;
};

TEST(ResultOperations, SuccessPassesEveryOperationUntouchedWithoutCallingAnything) {
    Calls calls;
    auto context = [&] {
        ++calls.context;
        return std::string("ctx");
    };
    auto error = [&] {
        ++calls.error;
        return OtherError(1);
    };
    auto predicate = [&](const TestError&) {
        ++calls.predicate;
        return true;
    };

    // A move-only value: the operations can only move it along, and the unchanged address shows
    // that the same int comes out at the end.
    Result<std::unique_ptr<int>> value = std::make_unique<int>(7);
    const int* address = value->get();
    value = add_caller(std::move(value), kB);
    value = with_context(std::move(value), context, kB);
    value = change_context(std::move(value), error, kB);
    value = change_context_if<TestError>(std::move(value), predicate, error, kB);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->get(), address);

    // The same four operations nested on a Result without a value, here with their default
    // locations.
    Result<void> nothing;
    nothing = change_context_if<TestError>(
        change_context(with_context(add_caller(std::move(nothing)), context), error), predicate,
        error);
    EXPECT_TRUE(nothing.has_value());
    EXPECT_EQ(calls.context, 0);
    EXPECT_EQ(calls.error, 0);
    EXPECT_EQ(calls.predicate, 0);
}

// What each operation leaves on a failure made at kA (one caller, display set, no cause).
struct OperationCase {
    const char* name;
    std::function<Result<int>(Result<int>)> apply;
    // Counts the callers of the top stack only; those of a cause are not included.
    std::size_t callers;
    bool display;
    bool cause;
    std::size_t contexts;
    // The text of the top error after the operation, "x" if the failure's own error is still on
    // top.
    const char* root;
};

void PrintTo(const OperationCase& c, std::ostream* out) {
    *out << c.name;
}

class FailureOperations : public ::testing::TestWithParam<OperationCase> {};

TEST_P(FailureOperations, CallersDisplayCauseAndContexts) {
    const OperationCase& c = GetParam();
    const Result<int> result = c.apply(failure());
    ASSERT_FALSE(result.has_value());
    const ErrorStack& stack = result.error();
    EXPECT_EQ(stack.callers().size(), c.callers);
    // One caller can mean two things. Without a cause the failure is untouched and its caller is
    // kA; with a cause the top stack is new and was made at kB. With two callers, the operation
    // appended kB after kA.
    EXPECT_EQ(stack.callers().back(), c.callers == 1 && !c.cause ? kA : kB);
    EXPECT_EQ(stack.display(), c.display);
    EXPECT_EQ(stack.next() != nullptr, c.cause);
    EXPECT_EQ(stack.contexts() ? stack.contexts()->size() : 0, c.contexts);
    EXPECT_EQ(stack.error().to_string(), c.root);
    // The failure was made with a disabled backtrace, which is not kept, and a new top stack does
    // not get one in its place.
    EXPECT_EQ(stack.backtrace(), nullptr);
    if (c.cause) {
        // The old stack has to sit below unchanged, so it is compared with a freshly made failure,
        // locations included.
        EXPECT_EQ(stack.next()->debug_string(), failure().error().debug_string());
    }
}

INSTANTIATE_TEST_SUITE_P(
    ResultOperations, FailureOperations,
    ::testing::Values(OperationCase{"add_caller",
                                    [](Result<int> r) { return add_caller(std::move(r), kB); }, 2,
                                    true, false, 0, "x"},
                      OperationCase{"with_context",
                                    [](Result<int> r) {
                                        return with_context(
                                            std::move(r), [] { return "ctx"; }, kB);
                                    },
                                    2, true, false, 1, "x"},
                      OperationCase{"change_context",
                                    [](Result<int> r) {
                                        return change_context(
                                            std::move(r), [] { return OtherError(9); }, kB);
                                    },
                                    1, false, true, 0, "other 9"},
                      OperationCase{"change_context_if_matching",
                                    [](Result<int> r) {
                                        // The type matches and the test accepts the message "x",
                                        // so the error is replaced.
                                        return change_context_if<TestError>(
                                            std::move(r),
                                            [](const TestError& e) { return e.message() == "x"; },
                                            [] { return OtherError(9); }, kB);
                                    },
                                    1, false, true, 0, "other 9"},
                      OperationCase{"change_context_if_other_type",
                                    [](Result<int> r) {
                                        // The predicate would accept any OtherError, but the top
                                        // error is a TestError, so the failure is returned without
                                        // even kB being added.
                                        return change_context_if<OtherError>(
                                            std::move(r), [](const OtherError&) { return true; },
                                            [] { return OtherError(9); }, kB);
                                    },
                                    1, true, false, 0, "x"},
                      OperationCase{"change_context_if_test_fails",
                                    [](Result<int> r) {
                                        // Here the type matches but the message is "x" and not
                                        // "y", and the failure again comes back with kA as its
                                        // only caller.
                                        return change_context_if<TestError>(
                                            std::move(r),
                                            [](const TestError& e) { return e.message() == "y"; },
                                            [] { return OtherError(9); }, kB);
                                    },
                                    1, true, false, 0, "x"}),
    [](const ::testing::TestParamInfo<OperationCase>& info) {
        return std::string(info.param.name);
    });

TEST(ResultOperations, WithContextCallsItsFunctionOnceWithTheText) {
    int calls = 0;
    const Result<int> result = with_context(failure(), [&] {
        ++calls;
        return std::string("while saving");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.error().contexts(), std::vector<std::string>{"while saving"});
}

TEST(ResultOperations, ChangeContextIfNeverLooksAtTheCauses) {
    // Top is now OtherError(1) with the TestError as its cause, so a search through the causes
    // would find a match and run the predicate.
    Result<int> wrapped = change_context(failure(), [] { return OtherError(1); });
    int calls = 0;
    wrapped = change_context_if<TestError>(
        std::move(wrapped),
        [&](const TestError&) {
            ++calls;
            return true;
        },
        [] { return OtherError(2); });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(wrapped.error().error().to_string(), "other 1");
}

// Three nested callers each record their own call site.
Result<int> level0() {
    return failure();
}
// Set by level1 when it runs, so it can be read only after the call; the same goes for the other
// two line variables.
std::uint32_t level1_line = 0;
Result<int> level1() {
    level1_line = __LINE__ + 1;
    return add_caller(level0());
}
std::uint32_t level2_line = 0;
Result<int> level2() {
    level2_line = __LINE__ + 1;
    return add_caller(level1());
}
std::uint32_t level3_line = 0;
Result<int> level3() {
    level3_line = __LINE__ + 1;
    return add_caller(level2());
}

// Each level adds its location after the inner one has returned, so the order runs from the origin
// outwards: kA, then level1, level2 and level3.
TEST(ResultOperations, AddCallerByNestedCallersRecordsEachSiteInOrder) {
    const Result<int> result = level3();
    const std::vector<Location>& callers = result.error().callers();
    ASSERT_EQ(callers.size(), 4U);
    EXPECT_EQ(callers[0], kA);
    EXPECT_EQ(callers[1].line, level1_line);
    EXPECT_EQ(callers[2].line, level2_line);
    EXPECT_EQ(callers[3].line, level3_line);
    EXPECT_STREQ(callers[3].file, __FILE__);
}

TEST(ResultOperations, FailReturnsANewStackAtTheCallSite) {
    // Must stay directly above the call whose line it predicts.
    const std::uint32_t line = __LINE__ + 1;
    const Result<int> result = fail(TestError("nope"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().callers().size(), 1U);
    EXPECT_EQ(result.error().callers()[0].line, line);
    EXPECT_TRUE(result.error().display());
    // The same return type-independent failure fits a Result<void> too; only the display flag
    // differs from fail.
    const Result<void> quiet = fail_no_display(TestError("nope"));
    EXPECT_FALSE(quiet.error().display());
}

// RZ_TRY

Result<std::unique_ptr<int>> make_value(bool ok) {
    if (!ok) {
        // Passes the stack on as it is, with kA as its only caller, so a second caller seen later
        // can come only from RZ_TRY.
        return std::unexpected(failure("no value").error());
    }
    return std::make_unique<int>(5);
}

Result<void> check(bool ok) {
    if (!ok) {
        return std::unexpected(failure("check failed").error());
    }
    return {};
}

// Line of the first RZ_TRY in use_try. The second one is expected at this number plus one, so
// nothing may be put between the three lines there.
std::uint32_t try_line = 0;
Result<int> use_try(bool value_ok, bool check_ok) {
    try_line = __LINE__ + 1;
    std::unique_ptr<int> value = RZ_TRY(make_value(value_ok));
    RZ_TRY(check(check_ok));
    return *value * 2;
}

TEST(RzTry, UnwrapsASuccess) {
    const Result<int> result = use_try(true, true);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 10);
}

// The first RZ_TRY leaves use_try with the failure before check is reached. It extends the stack
// by its own location and leaves the display flag and the missing cause as they were.
TEST(RzTry, ReturnsTheFailureWithTheMacroLocationAdded) {
    const Result<int> result = use_try(false, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error().to_string(), "no value");
    ASSERT_EQ(result.error().callers().size(), 2U);
    EXPECT_EQ(result.error().callers()[0], kA);
    EXPECT_EQ(result.error().callers()[1].line, try_line);
    EXPECT_STREQ(result.error().callers()[1].file, __FILE__);
    EXPECT_TRUE(result.error().display());
    EXPECT_EQ(result.error().next(), nullptr);
}

TEST(RzTry, PropagatesFromAVoidResult) {
    const Result<int> result = use_try(true, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().error().to_string(), "check failed");
    EXPECT_EQ(result.error().callers()[1].line, try_line + 1);
}

TEST(RzTry, TakesAMovedVariableAndNests) {
    auto outer = [](Result<int> input) -> Result<int> {
        // For an input of 3 the inner macro yields 3, which is doubled to 6, wrapped again and
        // unwrapped by the outer macro, so the lambda returns 7. For a failure the inner macro
        // returns at once and add_caller is not reached, which leaves kA and one macro location:
        // two callers.
        const int doubled = RZ_TRY(add_caller(Result<int>(RZ_TRY(std::move(input)) * 2)));
        return doubled + 1;
    };
    EXPECT_EQ(*outer(3), 7);
    const Result<int> failed = outer(failure());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().callers().size(), 2U);
}

// Lets a helper report a location handed to it: the failure ends with kA and kB, and the line of
// the macro itself is not recorded.
TEST(RzTry, AtAppendsTheGivenLocationInPlaceOfItsOwn) {
    auto forward = [](Result<int> input, Location where) -> Result<int> {
        return RZ_TRY_AT(where, std::move(input)) + 1;
    };
    EXPECT_EQ(*forward(3, kB), 4);
    const Result<int> failed = forward(failure(), kB);
    ASSERT_FALSE(failed.has_value());
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(failed.error().callers(), (std::vector<Location>{kA, kB}));
}

// RZ_TRY over results whose error is not a stack.

struct ParseError {
    int code = 0;
};
// A layer's own error that takes a ParseError in by conversion.
struct LayerError {
    // parse_in_layer relies on this constructor when RZ_TRY passes a ParseError out of a function
    // that returns LayerError.
    LayerError(ParseError error) : cause(error) {}  // NOLINT(google-explicit-constructor)
    ParseError cause;
};

std::expected<int, ParseError> parse(bool ok) {
    if (!ok) {
        return std::unexpected(ParseError{7});
    }
    return 4;
}
// Two macros in one expression: 4 + 4 gives 8. The operands may be evaluated in either order, but
// the second cannot fail, so a failing first one gives code 7 both ways.
std::expected<int, ParseError> parse_both(bool first_ok) {
    return RZ_TRY(parse(first_ok)) + RZ_TRY(parse(true));
}
std::expected<void, LayerError> parse_in_layer(bool ok) {
    RZ_TRY(parse(ok));
    return {};
}

// Without a stack there is nowhere to record a location, so the error itself is what arrives: code
// 7 directly, or inside the LayerError as its cause.
TEST(RzTry, PassesAnotherErrorOnUnchangedOrConvertedToTheCallersType) {
    EXPECT_EQ(*parse_both(true), 8);
    EXPECT_EQ(parse_both(false).error().code, 7);
    EXPECT_TRUE(parse_in_layer(true).has_value());
    EXPECT_EQ(parse_in_layer(false).error().cause.code, 7);
}

// An error object that is not a stack enters one only through the intake (to_error_stack and its
// siblings), never by RZ_TRY's conversion, although ErrorStack could be made from it.
static_assert(std::is_constructible_v<ErrorStack, TestError&&>);
static_assert(!std::is_convertible_v<detail::PassedOnError<TestError>, Result<int>>);
// The counterpart to the check above: the same wrapper does convert when the caller's error type
// is TestError, so the refusal concerns the stack and not the wrapper in general.
static_assert(
    std::is_convertible_v<detail::PassedOnError<TestError>, std::expected<int, TestError>>);

}  // namespace
}  // namespace razuvod
