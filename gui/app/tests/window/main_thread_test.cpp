#include "window/main_thread.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <thread>

#include "window/gtk_dialog_provider.hpp"

namespace razuvod::app::shell {
namespace {

// A call into GTK from a worker thread stops the process with the caller's place; the same
// call on the main thread goes through.
TEST(MainThreadCheck, StopsACallIntoGtkFromAnotherThread) {
    if (!main_thread_checked())
        GTEST_SKIP() << "a Release build does not check";
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FileDialogRequest request{};
    EXPECT_DEATH(
        std::thread([&] { g_object_unref(new_file_chooser(request, nullptr)); }).join(),
        "gtk_dialog_provider\\.cpp.*WebKit, GTK or JavaScriptCore called off the main thread");
    g_object_unref(new_file_chooser(request, nullptr));
}

}  // namespace
}  // namespace razuvod::app::shell
