#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace razuvod::rt {

// A panic: a broken invariant on some thread, not an expected failure. Raised by fatal() and
// by an exception escaping a task.
struct PanicInfo {
    std::string location;  // "file:line:column", or `task "name"` for an escaped exception
    std::string payload;   // the message

    // "panicked at {location}:\n{payload}"
    std::string to_string() const;
};

// The process exit status after a panic that ends the process.
inline constexpr int PANIC_EXIT_STATUS = 101;

// Called with every panic on the panicking thread, before it unwinds or the process ends.
using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` for the whole process and returns the hook it replaces. The initial hook
// prints "thread '<name>' panicked at ..." on standard error.
PanicHook set_panic_hook(PanicHook hook);

// Runs the current hook (outside the lock that guards it, so hooks may be replaced or panics
// raised on other threads meanwhile). A panic raised by a hook on its own thread only reaches
// the initial hook, and nothing a hook throws escapes.
void report_panic(const PanicInfo& info);

// Flushes the standard streams and ends the process with PANIC_EXIT_STATUS, without running
// static destructors, which threads still running may need.
[[noreturn]] void exit_after_panic();

// A fatal error: reports a panic with `message` at the caller's location, then ends the
// process as exit_after_panic() does.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace razuvod::rt
