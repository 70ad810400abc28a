/*
 * Checks how the backtrace switch is parsed and cached, and how frames are captured and printed.
 * Tests that depend on the switch follow whatever the process was started with, while the layout
 * tests build their frames by hand.
 */
#include "error_stack/backtrace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace razuvod {
namespace {

TEST(BacktraceSwitch, OnlyExactlyOneEnables) {
    struct Case {
        const char* value;
        bool enables;
    };
    // The nullptr case stands for an unset variable; the padded values show that nothing is
    // trimmed.
    const Case cases[] = {{nullptr, false}, {"1", true},    {"0", false},  {"", false},
                          {"true", false},  {"yes", false}, {"1 ", false}, {" 1", false},
                          {"01", false},    {"full", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(backtrace_switch_enables(c.value), c.enables) << (c.value ? c.value : "(absent)");
    }
}

TEST(BacktraceSwitch, IsReadOncePerProcess) {
    // This call makes sure the switch has been read before the variable is set to the opposite
    // value. A second read would then flip the answer.
    const bool before = backtrace_enabled();
    const char* old = std::getenv("RAZUVOD_BACKTRACE");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("RAZUVOD_BACKTRACE", before ? "0" : "1", 1);
    EXPECT_EQ(backtrace_enabled(), before);
    if (old) {
        ::setenv("RAZUVOD_BACKTRACE", saved.c_str(), 1);
    } else {
        ::unsetenv("RAZUVOD_BACKTRACE");
    }
}

TEST(Backtrace, CaptureFollowsTheSwitch) {
    const Backtrace backtrace = Backtrace::capture();
    if (backtrace_enabled()) {
        EXPECT_EQ(backtrace.status(), Backtrace::Status::Captured);
        EXPECT_FALSE(backtrace.frames().empty());
    } else {
        EXPECT_EQ(backtrace.status(), Backtrace::Status::Disabled);
        EXPECT_TRUE(backtrace.frames().empty());
        EXPECT_EQ(backtrace.to_string(), "disabled backtrace");
    }
}

TEST(Backtrace, ForcedCaptureListsTheFramesOneALine) {
    const Backtrace backtrace = Backtrace::force_capture();
    ASSERT_EQ(backtrace.status(), Backtrace::Status::Captured);
    ASSERT_GE(backtrace.frames().size(), 2U);  // this test, and gtest below it
    const std::string text = backtrace.to_string();
    EXPECT_EQ(text.rfind("   0: ", 0), 0U) << text;
    EXPECT_NE(text.find("\n   1: "), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
}

TEST(Backtrace, StatusTexts) {
    EXPECT_EQ(Backtrace::disabled().to_string(), "disabled backtrace");
    EXPECT_EQ(Backtrace::unsupported().to_string(), "unsupported backtrace");
    // With no frames the text is empty; no status wording takes its place.
    EXPECT_EQ(Backtrace::from_frames({}).to_string(), "");
}

TEST(Backtrace, FramesAreNumberedRightAlignedInFourColumns) {
    std::vector<std::string> frames;
    // Eleven frames reach number 10, the first with two digits. It gets two leading spaces where 9
    // gets three, so the colons stay aligned.
    for (int i = 0; i < 11; ++i) {
        frames.push_back("f" + std::to_string(i));
    }
    const std::string text = Backtrace::from_frames(frames).to_string();
    // Each piece is 18 characters: a line such as "   0: f0" takes 9 with its line break, and the
    // last line takes 9 without one.
    EXPECT_EQ(text.substr(0, 18), "   0: f0\n   1: f1\n");
    EXPECT_EQ(text.substr(text.size() - 18), "   9: f9\n  10: f10");
}

}  // namespace
}  // namespace razuvod
