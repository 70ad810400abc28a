/*
 * Checks how foreign errors become stacks through to_error_stack and with_context. A failure is
 * offered to the registered converters, and what comes back is the root of a new stack with the
 * call site as its one caller, display off and a backtrace value that is present even when
 * capturing is disabled. A success passes through without a converter or the context function
 * being called. The tests share one converter and its call counter for the life of the process, so
 * the counter is compared with an earlier reading and not with a fixed number.
 */
#include "error_stack/intake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "foreign/io_error.hpp"
#include "registry/error_wrappers.hpp"
#include "test_errors.hpp"

namespace razuvod {
namespace {

using testing::ClosedError;
using testing::TestError;
using testing::WrappingError;

// A foreign error that a converter registered in this process turns into a TestError.
class ConvertibleError final : public ErrorObject {
  public:
    explicit ConvertibleError(std::string detail) : detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }
    void write_text(std::string& out) const override { out += "convertible " + detail_; }
    void write_debug(std::string& out) const override { out += "ConvertibleError"; }

  private:
    std::string detail_;
};

std::atomic<int> converter_calls{0};

// Registers once per process: every offered error is counted; ConvertibleError is converted.
void register_test_converter() {
    // The initialiser of a local static runs once, so calling this before each test does not add
    // the converter again.
    static const bool registered = [] {
        // The box is taken by value, so the converter owns the error while it looks at it and has
        // to hand it back when it declines.
        add_error_wrapper([](ErrorBox error) {
            ++converter_calls;
            // On a mismatch the box still has to hold the error, because the decline below moves
            // it on.
            if (auto convertible = downcast_box<ConvertibleError>(error)) {
                return WrapOutcome::accept(
                    box_error(TestError("converted " + convertible->detail())));
            }
            return WrapOutcome::decline(std::move(error));
        });
        return true;
    }();
    (void)registered;
}

class Intake : public ::testing::Test {
  protected:
    void SetUp() override { register_test_converter(); }
};

// For stacks made by the intake: the backtrace pointer is set in either configuration, and only
// the status depends on whether capturing is enabled. The first check ends this helper before a
// null pointer could be read.
void expect_backtrace_value(const ErrorStack& stack) {
    ASSERT_NE(stack.backtrace(), nullptr);
    EXPECT_EQ(stack.backtrace()->status(),
              backtrace_enabled() ? Backtrace::Status::Captured : Backtrace::Status::Disabled);
}

TEST_F(Intake, SuccessPassesWithoutAskingConvertersOrMakingTheContext) {
    const int calls_before = converter_calls;
    int context_calls = 0;
    std::expected<std::unique_ptr<int>, TestError> value = std::make_unique<int>(3);
    // The address of the pointed-to int is kept so the check below can show that the value was
    // moved through and not made anew.
    const int* address = value->get();
    const Result<std::unique_ptr<int>> converted = to_error_stack(std::move(value));
    ASSERT_TRUE(converted.has_value());
    EXPECT_EQ(converted->get(), address);

    const Result<int> with = with_context(std::expected<int, TestError>(4), [&] {
        ++context_calls;
        return "ctx";
    });
    EXPECT_EQ(with, 4);
    EXPECT_EQ(context_calls, 0);
    EXPECT_EQ(converter_calls, calls_before);
}

TEST_F(Intake, FailureMakesAStackWithOneCallerABacktraceValueAndNoDisplay) {
    std::expected<int, TestError> foreign = std::unexpected(TestError("foreign"));
    // The call under test has to stay on the very next line, because the recorded caller is
    // compared with this number.
    const std::uint32_t line = __LINE__ + 1;
    const Result<int> result = to_error_stack(std::move(foreign));
    ASSERT_FALSE(result.has_value());
    const ErrorStack& stack = result.error();
    ASSERT_EQ(stack.callers().size(), 1U);
    EXPECT_EQ(stack.callers()[0].line, line);
    EXPECT_STREQ(stack.callers()[0].file, __FILE__);
    EXPECT_FALSE(stack.contexts().has_value());
    EXPECT_EQ(stack.next(), nullptr);
    EXPECT_FALSE(stack.display());
    EXPECT_EQ(stack.error().to_string(), "foreign");
    expect_backtrace_value(stack);
}

// The foreign error enters and gets its context in a single call, so the stack has one caller,
// unlike the two-step route in the next test.
TEST_F(Intake, WithContextAddsOneTextAndStillOneCaller) {
    int context_calls = 0;
    const Result<void> result =
        with_context(std::expected<void, TestError>(std::unexpected(TestError("foreign"))), [&] {
            ++context_calls;
            return std::string("AEC3 build failed");
        });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(context_calls, 1);
    EXPECT_EQ(result.error().contexts(), std::vector<std::string>{"AEC3 build failed"});
    EXPECT_EQ(result.error().callers().size(), 1U);
    EXPECT_FALSE(result.error().display());
    expect_backtrace_value(result.error());
}

// to_error_stack records its call site, and with_context, now given a value that already holds a
// stack, appends another: two callers but one context.
TEST_F(Intake, ToErrorStackThenResultWithContextRecordsTheLocationTwice) {
    const Result<void> result = with_context(
        to_error_stack(std::expected<void, TestError>(std::unexpected(TestError("foreign")))),
        [] { return "ctx"; });
    EXPECT_EQ(result.error().callers().size(), 2U);
    EXPECT_EQ(result.error().contexts(), std::vector<std::string>{"ctx"});
}

// The TestError replaces the ConvertibleError as root, and the original is not kept as a cause.
// The converter hands over only an error, yet the stack has a backtrace value like that of an
// unconverted one.
TEST_F(Intake, AConvertedErrorStillCarriesABacktraceValue) {
    const ErrorStack stack = to_error_stack(ConvertibleError("disk"));
    EXPECT_TRUE(stack.error().is<TestError>());
    EXPECT_EQ(stack.error().to_string(), "converted disk");
    EXPECT_FALSE(stack.display());
    EXPECT_EQ(stack.callers().size(), 1U);
    EXPECT_EQ(stack.next(), nullptr);
    expect_backtrace_value(stack);
}

// The test converter is offered this error and declines it, so the root must come through with its
// type and its error number intact.
TEST_F(Intake, AnErrorNoConverterTakesStaysTheRoot) {
    const ErrorStack stack = to_error_stack(IoError::from_errno(ENOENT));
    const IoError* io = downcast<IoError>(stack.error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->raw_os_error(), ENOENT);
    expect_backtrace_value(stack);
}

// A std::error_code is no error object of this library, so the intake wraps it in an IoError that
// keeps the code.
TEST_F(Intake, AdaptedErrorCodeBecomesAnIoError) {
    const Result<int> result = to_error_stack(std::expected<int, std::error_code>(
        std::unexpected(std::make_error_code(std::errc::io_error))));
    ASSERT_FALSE(result.has_value());
    const IoError* io = downcast<IoError>(result.error().error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code(), std::make_error_code(std::errc::io_error));
}

// A cause the foreign error brings along is reached through source() on the root; it is not split
// off into a stack of its own, so next() stays null.
TEST_F(Intake, AForeignCauseStaysInsideTheRoot) {
    const ErrorStack stack = to_error_stack(WrappingError("inner"));
    EXPECT_EQ(stack.next(), nullptr);
    ASSERT_NE(stack.error().source(), nullptr);
    EXPECT_EQ(stack.error().source()->to_string(), "inner");
}

// with_context also takes a bare error and then returns a stack directly; the location given
// replaces the call site.
TEST_F(Intake, AKindWithoutDataPrintsItsMessage) {
    const ErrorStack stack = with_context(
        ClosedError(), [] { return "reply"; }, Location("r.cpp", 1, 2));
    EXPECT_EQ(stack.error().to_string(), "channel closed");
    EXPECT_EQ(stack.contexts(), std::vector<std::string>{"reply"});
    EXPECT_EQ(stack.callers(), std::vector<Location>{Location("r.cpp", 1, 2)});
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // What follows the heading depends on whether backtraces are enabled and is left open.
    EXPECT_EQ(stack.to_string().rfind("channel closed\nBacktrace:\n", 0), 0U);
}

}  // namespace
}  // namespace razuvod
