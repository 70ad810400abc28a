/*
 * Compares the thread's id with the process's, which on Linux are equal only in the first thread,
 * and panics at the caller's place otherwise.
 */
#include "window/main_thread.hpp"

#include <unistd.h>

#include "runtime/panic.hpp"

namespace razuvod::app::shell {

bool main_thread_checked() {
#ifdef RAZUVOD_CHECK_MAIN_THREAD
    return true;
#else
    return false;
#endif
}

void expect_main_thread(std::source_location where) {
    if (main_thread_checked() && ::gettid() != ::getpid())
        rt::fatal("WebKit, GTK or JavaScriptCore called off the main thread", where);
}

}  // namespace razuvod::app::shell
