/*
 * Reports panics through one process-wide hook and ends the process after a fatal one. fatal()
 * builds the location text, passes it to report_panic, which runs the current hook, and then
 * exits. The hook slot is shared under a mutex, while a per-thread flag catches panics raised by
 * the hook itself.
 */
#include "runtime/panic.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "runtime/task_context.hpp"

namespace razuvod::rt {
namespace {

std::string current_thread_name() {
    const std::string_view task = current_task_name();
    if (!task.empty()) {
        return std::string(task);
    }
    // On Linux the first thread's id equals the process id, which tells the main thread from
    // others without a task name.
    return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)) ? "main" : "<unnamed>";
}

void print_panic(const PanicInfo& info) {
    const std::string text = "thread '" + current_thread_name() + "' " + info.to_string() + "\n";
    // Nothing is left to tell when standard error itself fails.
    static_cast<void>(std::fputs(text.c_str(), stderr));
}

struct HookSlot {
    std::mutex mutex;
    PanicHook hook = print_panic;
};

HookSlot& hook_slot() {
    static auto* const slot = new HookSlot;  // never destroyed: panics may come during exit
    return *slot;
}

thread_local bool inside_hook = false;

}  // namespace

std::string PanicInfo::to_string() const {
    return "panicked at " + location + ":\n" + payload;
}

PanicHook set_panic_hook(PanicHook hook) {
    HookSlot& slot = hook_slot();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.hook, std::move(hook));
}

void report_panic(const PanicInfo& info) {
    try {
        if (inside_hook) {
            print_panic(info);
            return;
        }
        // Running a copy lets the hook call set_panic_hook itself without locking the mutex twice,
        // and keeps it alive if it is replaced meanwhile.
        PanicHook hook;
        {
            HookSlot& slot = hook_slot();
            std::lock_guard lock(slot.mutex);
            hook = slot.hook;
        }
        inside_hook = true;
        hook(info);
        inside_hook = false;
    } catch (...) {
        // Without this reset, a throwing hook would leave later panics on this thread to
        // print_panic alone.
        inside_hook = false;
    }
}

void exit_after_panic() {
    static_cast<void>(std::fflush(nullptr));
    std::_Exit(PANIC_EXIT_STATUS);
}

void fatal(std::string_view message, std::source_location where) {
    report_panic(PanicInfo{std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                               ":" + std::to_string(where.column()),
                           std::string(message)});
    exit_after_panic();
}

}  // namespace razuvod::rt
