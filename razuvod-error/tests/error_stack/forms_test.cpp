// The text and debug forms of a stack, built from explicit parts so the backtrace is known.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "error_stack/error_stack.hpp"
#include "test_errors.hpp"
#include "test_locations.hpp"

namespace razuvod {
namespace {

using testing::OtherError;
using testing::TestError;

using testing::kA;
using testing::kB;
using testing::kC;

SharedError disk_full() {
    return std::make_shared<const TestError>("disk full");
}

// A root stack without a backtrace, created at kA.
ErrorStack root() {
    return ErrorStack::from_root(disk_full(), Backtrace::disabled(), true, kA);
}

// Frames given by hand stand in for a real capture, so the numbered frame lines can be compared
// exactly.
ErrorStack root_with_frames() {
    return ErrorStack::from_root(disk_full(), Backtrace::from_frames({"f1", "f2"}), true, kA);
}

struct FormCase {
    // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Called inside the running test, so a case's stack is built there and not together with the
    // table.
    std::function<ErrorStack()> make;
    std::string text;
    std::string debug;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FormCase& c, std::ostream* out) {
    *out << c.name;
}

// Has no final newline, so the expected forms continue it with a newline and the first location
// line.
const std::string kRootDebug = "TestError { message: \"disk full\" }";

class Forms : public ::testing::TestWithParam<FormCase> {};

// Both forms are compared whole, so one newline or indent more or less fails a case.
TEST_P(Forms, TextAndDebugFormsAreExact) {
    const ErrorStack stack = GetParam().make();
    EXPECT_EQ(stack.to_string(), GetParam().text);
    EXPECT_EQ(stack.debug_string(), GetParam().debug);
}

// A level writes its error, then its cause, then its backtrace; locations appear in the debug form
// only. A level with a cause adds one newline after it: with two nested causes, "disk full" ends
// its own line and two levels close after it, which makes three newlines at the end. The place of
// that closing newline tells whose backtrace is shown: it comes after the frames when they belong
// to the cause, and before the word Backtrace when they belong to the outer level.
INSTANTIATE_TEST_SUITE_P(
    ErrorStack, Forms,
    ::testing::Values(
        FormCase{"root_only", root, "disk full\n", kRootDebug + "\n    0 at: a.cpp:10:5\n"},
        FormCase{
            "three_callers", [] { return root().add_caller(kB).add_caller(kC); }, "disk full\n",
            kRootDebug + "\n    0 at: a.cpp:10:5\n    1 at: b.cpp:20:1\n    2 at: c.cpp:30:7\n"},
        FormCase{
            "contexts_are_not_written",
            [] { return root().push_context("opening", kB).push_context("saving", kC); },
            "disk full\n",
            kRootDebug + "\n    0 at: a.cpp:10:5\n    1 at: b.cpp:20:1\n    2 at: c.cpp:30:7\n"},
        FormCase{"one_cause", [] { return root().add_error(OtherError(7), kB); },
                 "other 7\nCaused by: disk full\n\n",
                 "OtherError(7)\n    0 at: b.cpp:20:1\nCaused by: " + kRootDebug +
                     "\n    0 at: a.cpp:10:5\n\n"},
        FormCase{
            "nested_causes",
            [] { return root().add_error(OtherError(7), kB).add_error(TestError("third"), kC); },
            "third\nCaused by: other 7\nCaused by: disk full\n\n\n",
            "TestError { message: \"third\" }\n    0 at: c.cpp:30:7\nCaused by: "
            "OtherError(7)\n    0 at: b.cpp:20:1\nCaused by: " +
                kRootDebug + "\n    0 at: a.cpp:10:5\n\n\n"},
        FormCase{"callers_on_every_level",
                 [] { return root().add_caller(kB).add_error(OtherError(1), kC).add_caller(kA); },
                 "other 1\nCaused by: disk full\n\n",
                 "OtherError(1)\n    0 at: c.cpp:30:7\n    1 at: a.cpp:10:5\nCaused by: " +
                     kRootDebug + "\n    0 at: a.cpp:10:5\n    1 at: b.cpp:20:1\n\n"},
        FormCase{"captured_backtrace", root_with_frames,
                 "disk full\nBacktrace:\n   0: f1\n   1: f2\n",
                 kRootDebug + "\n    0 at: a.cpp:10:5\nBacktrace:\n   0: f1\n   1: f2\n"},
        FormCase{"backtrace_inside_the_cause",
                 [] { return root_with_frames().add_error(OtherError(7), kB); },
                 "other 7\nCaused by: disk full\nBacktrace:\n   0: f1\n   1: f2\n\n",
                 "OtherError(7)\n    0 at: b.cpp:20:1\nCaused by: " + kRootDebug +
                     "\n    0 at: a.cpp:10:5\nBacktrace:\n   0: f1\n   1: f2\n\n"},
        FormCase{"backtrace_after_the_cause",
                 [] {
                     // chain makes its argument the cause and records kC as a further caller of
                     // the stack it is called on, so b.cpp and c.cpp both stand above the cause.
                     // The frame g belongs to the outer level and is written after the cause is
                     // closed.
                     return ErrorStack::from_root(std::make_shared<const OtherError>(7),
                                                  Backtrace::from_frames({"g"}), true, kB)
                         .chain(root(), kC);
                 },
                 "other 7\nCaused by: disk full\n\nBacktrace:\n   0: g\n",
                 "OtherError(7)\n    0 at: b.cpp:20:1\n    1 at: c.cpp:30:7\nCaused by: " +
                     kRootDebug + "\n    0 at: a.cpp:10:5\n\nBacktrace:\n   0: g\n"},
        FormCase{"own_root_drops_a_disabled_backtrace",
                 [] { return ErrorStack::from_root(disk_full(), Backtrace::disabled(), true, kA); },
                 "disk full\n", kRootDebug + "\n    0 at: a.cpp:10:5\n"},
        FormCase{"foreign_keeps_a_disabled_backtrace",
                 [] {
                     // The same disabled backtrace that from_root leaves out is kept by
                     // from_foreign, and its status line is written where the frames would be.
                     return ErrorStack::from_foreign(disk_full(), Backtrace::disabled(),
                                                     std::nullopt, kA);
                 },
                 "disk full\nBacktrace:\ndisabled backtrace\n",
                 kRootDebug + "\n    0 at: a.cpp:10:5\nBacktrace:\ndisabled backtrace\n"},
        FormCase{"foreign_keeps_an_unsupported_backtrace",
                 [] {
                     // The context "reading" is handed over at creation here, and like a pushed
                     // context it shows up in neither form.
                     return ErrorStack::from_foreign(disk_full(), Backtrace::unsupported(),
                                                     "reading", kA);
                 },
                 "disk full\nBacktrace:\nunsupported backtrace\n",
                 kRootDebug + "\n    0 at: a.cpp:10:5\nBacktrace:\nunsupported backtrace\n"},
        FormCase{"foreign_cause_of_an_own_error",
                 [] {
                     // add_error puts a level on top that has no backtrace of its own; the one of
                     // the foreign error stays with the cause, ahead of the newline that closes
                     // it.
                     return ErrorStack::from_foreign(disk_full(), Backtrace::disabled(),
                                                     std::nullopt, kA)
                         .add_error(OtherError(2), kB);
                 },
                 "other 2\nCaused by: disk full\nBacktrace:\ndisabled backtrace\n\n",
                 "OtherError(2)\n    0 at: b.cpp:20:1\nCaused by: " + kRootDebug +
                     "\n    0 at: a.cpp:10:5\nBacktrace:\ndisabled backtrace\n\n"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace razuvod
