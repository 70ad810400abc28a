#include "initialize/panic.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "crash_report/panic_report.hpp"
#include "initialize/log_path.hpp"
#include "log/line_format.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app {
namespace {

constexpr std::string_view PANIC_LOG_TARGET = "razuvod_lib::initialize::panic";

// Everything below down to the signal handler may run inside a signal handler: system calls
// only, no allocation, no locks.

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void close_keeping_errno(int fd) {
    const int saved = errno;
    static_cast<void>(::close(fd));
    errno = saved;
}

// Replaces `to` with a copy of `from`. A failure leaves the copy unfinished; nobody is told.
void copy_file(const char* from, const char* to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out >= 0) {
        std::array<char, 8192> buffer;
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0 || !write_all(out, buffer.data(), static_cast<std::size_t>(got))) {
                break;
            }
        }
        close_keeping_errno(out);
    }
    close_keeping_errno(in);
}

void append_to_file(const char* path, const char* data, std::size_t size) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    static_cast<void>(write_all(fd, data, size));
    close_keeping_errno(fd);
}

struct FatalSignal {
    int number;
    std::string_view message;  // the panic's display form
};

constexpr std::array<FatalSignal, 5> FATAL_SIGNALS{{
    {SIGSEGV, "panicked at signal SIGSEGV:\nSegmentation fault"},
    {SIGBUS, "panicked at signal SIGBUS:\nBus error"},
    {SIGILL, "panicked at signal SIGILL:\nIllegal instruction"},
    {SIGFPE, "panicked at signal SIGFPE:\nFloating point exception"},
    {SIGABRT, "panicked at signal SIGABRT:\nAborted"},
}};

std::chrono::system_clock::time_point signal_safe_now() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return {};
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

// Puts the default action back for `number`.
void restore_default_action(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    static_cast<void>(::sigemptyset(&fallback.sa_mask));
    static_cast<void>(::sigaction(number, &fallback, nullptr));
}

// Installed with SA_RESETHAND. A library may install its own handler later and call this one
// from it (WebKit's JavaScript engine does), so the default action is put back here as well:
// otherwise the signal raised below would come back to that handler, and so here, without end.
// The signal stays blocked while it runs; raised again, it is delivered with the default action
// as soon as the handlers return, whether it came from a fault or from raise().
void on_fatal_signal(int number) {
    const int saved_errno = errno;
    restore_default_action(number);
    std::string_view message = "panicked at signal:\nunknown signal";
    for (const FatalSignal& signal : FATAL_SIGNALS) {
        if (signal.number == number) {
            message = signal.message;
        }
    }
    std::array<char, 512> line;
    const std::size_t length = log::format_line_signal_safe(
        line, log::Level::Error, PANIC_LOG_TARGET, message, signal_safe_now());
    if (const SignalSafeLogPaths* paths = signal_safe_log_paths()) {
        append_to_file(paths->log, line.data(), length);
        copy_file(paths->log, paths->crash);
    }
    static_cast<void>(write_all(STDERR_FILENO, message.data(), message.size()));
    static_cast<void>(write_all(STDERR_FILENO, "\n", 1));
    static_cast<void>(::raise(number));
    errno = saved_errno;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_RESETHAND;
    if (::sigemptyset(&action.sa_mask) != 0) {
        return;
    }
    for (const FatalSignal& signal : FATAL_SIGNALS) {
        if (::sigaction(signal.number, &action, nullptr) != 0) {
            // Logging is not set up yet.
            static_cast<void>(std::fprintf(stderr, "razuvod: cannot handle signal %d: %s\n",
                                           signal.number, std::strerror(errno)));
        }
    }
}

// Ordinary code again from here.

void copy_log_to_crash_log() {
    std::lock_guard lock(LOG_PATH.mutex);
    if (LOG_PATH.path) {
        copy_file(LOG_PATH.path->c_str(), crash_log_path(*LOG_PATH.path).c_str());
    }
}

rt::PanicHook& previous_hook() {
    static auto* const hook = new rt::PanicHook;  // kept for panics during exit
    return *hook;
}

void panic_hook(const rt::PanicInfo& info) {
    RZ_ERROR(PANIC_LOG_TARGET, "{}", info.to_string());
    copy_log_to_crash_log();
    crash_report::report_panic(info);
    if (previous_hook()) {
        previous_hook()(info);
    }
}

[[noreturn]] void on_terminate() {
    std::string payload = "terminate called without an active exception";
    if (const std::exception_ptr exception = std::current_exception()) {
        try {
            std::rethrow_exception(exception);
        } catch (const std::exception& e) {
            payload = std::string("terminate called after throwing: ") + e.what();
        } catch (...) {
            payload = "terminate called after throwing an unknown exception";
        }
    }
    rt::report_panic(rt::PanicInfo{"std::terminate", payload});
    rt::exit_after_panic();
}

}  // namespace

void setup_panic() {
    previous_hook() = rt::set_panic_hook(panic_hook);
    std::set_terminate(on_terminate);
    install_signal_handlers();
}

}  // namespace razuvod::app
