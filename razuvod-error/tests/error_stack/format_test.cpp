// StdErrorStack and the fmt formatters.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "error_stack/format.hpp"
#include "error_stack/std_error_stack.hpp"
#include "test_errors.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;

// Two levels: OtherError(7) at b.cpp:3:4, caused by TestError "disk full" at a.cpp:1:2. Each call
// builds an equal stack, so a test can give one away and compare against another; fixed locations
// and a disabled backtrace keep the output exact.
ErrorStack sample() {
    return ErrorStack::from_root(std::make_shared<const TestError>("disk full"),
                                 Backtrace::disabled(), true, Location("a.cpp", 1, 2))
        .add_error(OtherError(7), Location("b.cpp", 3, 4));
}

// The wrapped stack already writes its cause in its own text, so a null source() keeps code that
// follows sources from printing that cause a second time.
TEST(StdErrorStack, TextFormIsTheStacksAndItHasNoCause) {
    const StdErrorStack error(sample());
    EXPECT_EQ(error.to_string(), sample().to_string());
    EXPECT_EQ(error.source(), nullptr);
}

TEST(StdErrorStack, DebugFormIsTheOneFieldTupleLayout) {
    const StdErrorStack error(sample());
    EXPECT_EQ(error.debug_string(), "StdErrorStack(" + sample().debug_string() + ")");

    // Four spaces go in front of each line of the stack's debug form, blank ones included. That
    // form ends in two newlines, one after the last location and one closing the cause, hence the
    // line of bare spaces and the comma on a line of its own.
    std::string pretty;
    error.write_debug_pretty(pretty);
    EXPECT_EQ(pretty,
              "StdErrorStack(\n"
              "    OtherError(7)\n"
              "        0 at: b.cpp:3:4\n"
              "    Caused by: TestError { message: \"disk full\" }\n"
              "        0 at: a.cpp:1:2\n"
              "    \n"
              "    ,\n"
              ")");
}

TEST(StdErrorStack, GivesItsStackBackAndCanBeARootError) {
    const ErrorStack outer = ErrorStack::create(StdErrorStack(sample()));
    EXPECT_TRUE(outer.error().is<StdErrorStack>());
    EXPECT_EQ(StdErrorStack(sample()).into_stack().debug_string(), sample().debug_string());
}

TEST(Format, BracesWriteTheTextFormAndQuestionMarkTheDebugForm) {
    const ErrorStack stack = sample();
    EXPECT_EQ(fmt::format("{}", stack), stack.to_string());
    EXPECT_EQ(fmt::format("{:?}", stack), stack.debug_string());
    EXPECT_EQ(fmt::format("failed: {}", OtherError(1)), "failed: other 1");
    EXPECT_EQ(fmt::format("{:?}", OtherError(1)), "OtherError(1)");
    EXPECT_EQ(fmt::format("{:?}", StdErrorStack(sample())),
              "StdErrorStack(" + stack.debug_string() + ")");
}

TEST(Format, StreamWritesTheTextForm) {
    std::ostringstream out;
    // The stack's text form ends in a newline, so the location starts on a new line without a
    // separator.
    out << sample() << Location("x.cpp", 5, 6);
    EXPECT_EQ(out.str(), sample().to_string() + "x.cpp:5:6");
}

}  // namespace
}  // namespace razuvod
